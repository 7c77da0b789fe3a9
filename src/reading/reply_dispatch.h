#pragma once

#include "modbus/request_frame.h"
#include "reading/register_decoding.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace reading {

// Text colour of a value box that a reply filled.
inline constexpr std::uint32_t kDecodedValueRgb = 0x000000;

// What one receive event changes on the window besides the counts, the received text and the lamp.
struct ReplyEffect {
    // Value grid rows that get a new text, each then shown in kDecodedValueRgb.
    GridTexts values;
    // The station both address boxes take: the board every later command goes to.
    std::optional<std::uint8_t> station;
    // The device information text.
    std::optional<std::string> deviceInfo;

    bool changesNothing() const;
};

// The decoder the pending request named, run on the bytes one receive event took once they are judged the
// intact answer to request, the frame of the command that set the kind; anything else changes nothing.
// startText is the start register box as it reads now (the register rows follow it). Any kind without a
// decoder changes nothing.
ReplyEffect decodeReply(modbus::ReplyKind kind, const modbus::RequestFrame &request,
                        std::span<const std::uint8_t> reply, std::string_view startText);

} // namespace reading
