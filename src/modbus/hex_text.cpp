#include "modbus/hex_text.h"

namespace modbus {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void appendHex(std::string &text, std::uint8_t byte)
{
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
}

} // namespace

std::string formatHex(std::uint8_t byte)
{
    std::string text;
    appendHex(text, byte);
    return text;
}

std::string sentText(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve(3 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        appendHex(text, byte);
        text += ' ';
    }
    return text;
}

std::string receivedText(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve(3 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        text += ' ';
        appendHex(text, byte);
    }
    return text;
}

} // namespace modbus
