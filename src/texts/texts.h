#pragma once

// The one table of the tools' texts: each row holds the window's own Chinese text, which is also the source
// text of its translation, beside the English that ht4730ctl prints and the English window shows. UTF-8.

#include "modbus/refusal.h"
#include "modbus/reply_check.h"

#include <string_view>

namespace texts {

// What ht4730ctl adds to its message of an answer that timed out, came cut or failed its CRC.
inline constexpr std::string_view kDoctorHint = "run `ht4730ctl doctor` to find out why";

// The translation context of every row, as the window looks its texts up.
inline constexpr char kContext[] = "texts";

struct Text {
    std::string_view chinese;
    std::string_view english;
};

struct Message {
    Text text;
    // The message box's own title; empty in both languages for every box without one.
    Text title;
    // The box shows the warning icon.
    bool warns = false;
};

// The message a refusal shows, exactly as the technician knows it.
Message message(modbus::Refusal refusal);

// Why a reply is not the intact answer to its request (the window shows none of these; a front end that
// reports on replies does).
Text replyVerdict(modbus::ReplyCheck check);

} // namespace texts
