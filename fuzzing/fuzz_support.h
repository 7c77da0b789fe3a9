// Helpers shared by the fuzz targets: a failing invariant aborts (libFuzzer then keeps the input), and
// oracles written independently of the code under test.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                    \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace fuzz {

inline std::span<const std::uint8_t> bytesOf(const std::uint8_t *data, std::size_t size)
{
    return {data, size};
}

inline std::string_view textOf(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// CRC-16/MODBUS the table way, so that the bitwise implementation is checked against another method.
inline std::uint16_t tableCrc(std::span<const std::uint8_t> bytes)
{
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned n = 0; n < 256; ++n) {
            unsigned r = n;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 1u) ? (r >> 1) ^ 0xA001u : r >> 1;
            t[n] = static_cast<std::uint16_t>(r);
        }
        return t;
    }();
    unsigned crc = 0xFFFF;
    for (const std::uint8_t byte : bytes)
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFFu];
    return static_cast<std::uint16_t>(crc);
}

// The bytes a hex text stands for; every byte text is two upper-case digits, with one space before it
// (received form) or after it (sent form). Nothing when the text is not of that form.
inline std::optional<std::vector<std::uint8_t>> bytesFromHex(std::string_view text, bool spaceFirst)
{
    if (text.size() % 3 != 0)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::string_view group = text.substr(i, 3);
        const std::size_t first = spaceFirst ? 1 : 0;
        if (group[spaceFirst ? 0 : 2] != ' ')
            return std::nullopt;
        const int high = digit(group[first]);
        const int low = digit(group[first + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// A decimal whole number without sign or leading zeros.
inline bool isPlainWhole(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The "#0.00" form: optional minus, a whole part without leading zeros, a point, two decimals.
inline bool isHundredthsForm(std::string_view text)
{
    if (!text.empty() && text[0] == '-')
        text.remove_prefix(1);
    if (text.size() < 4 || text[text.size() - 3] != '.')
        return false;
    const auto decimals = text.substr(text.size() - 2);
    return isPlainWhole(text.substr(0, text.size() - 3)) && decimals[0] >= '0' && decimals[0] <= '9' &&
           decimals[1] >= '0' && decimals[1] <= '9';
}

} // namespace fuzz
