#include "modbus/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace modbus {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Checks the grammar by hand so that strtod's own extensions (hex, inf, nan, locale) never apply.
bool matchesGrammar(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    return i == text.size();
}

// For a text that from_chars found out of range: true when it overflowed rather than underflowed.
bool exceedsDouble(std::string_view unsignedText)
{
    long magnitude = 0; // decimal exponent of the leading significant digit, roughly
    bool seenSignificant = false;
    bool afterPoint = false;
    std::size_t i = 0;
    for (; i < unsignedText.size() && unsignedText[i] != 'e' && unsignedText[i] != 'E'; ++i) {
        const char c = unsignedText[i];
        if (c == '.') {
            afterPoint = true;
        } else if (!seenSignificant && c == '0') {
            if (afterPoint)
                --magnitude;
        } else if (!seenSignificant) {
            seenSignificant = true;
        } else if (!afterPoint) {
            ++magnitude;
        }
    }
    long exponent = 0;
    if (i < unsignedText.size()) {
        const auto digits = unsignedText.substr(i + 1);
        const bool negativeExponent = !digits.empty() && digits.front() == '-';
        const auto body = digits.substr(!digits.empty() && (digits.front() == '-' || digits.front() == '+') ? 1 : 0);
        // Capped so that adding the magnitude cannot overflow, whatever exponent the text spells.
        constexpr long kExponentCap = std::numeric_limits<long>::max() / 2;
        long parsed = 0;
        const auto result = std::from_chars(body.data(), body.data() + body.size(), parsed);
        if (result.ec == std::errc::result_out_of_range || parsed > kExponentCap)
            parsed = kExponentCap;
        exponent = negativeExponent ? -parsed : parsed;
    }
    return magnitude + exponent > 0;
}

} // namespace

std::optional<double> parseNumber(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (!matchesGrammar(text))
        return std::nullopt;
    // from_chars ignores the locale (a technician's decimal comma must not change what "1.5" means)
    // but takes no plus sign.
    const bool negative = text.front() == '-';
    if (text.front() == '+' || negative)
        text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        if (exceedsDouble(text))
            return std::nullopt;
        value = 0.0; // too small to tell from zero
    } else if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

double roundDown(double value)
{
    return std::floor(value);
}

double roundHalfEven(double value)
{
    const double down = std::floor(value);
    const double fraction = value - down;
    if (fraction < 0.5)
        return down;
    if (fraction > 0.5)
        return down + 1.0;
    return std::fmod(down, 2.0) == 0.0 ? down : down + 1.0;
}

std::optional<float> toSingle(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::nullopt;
    return static_cast<float>(value);
}

std::optional<int> wholeInRange(double whole, int low, int high)
{
    if (!(whole >= low && whole <= high))
        return std::nullopt;
    return static_cast<int>(whole);
}

std::optional<std::uint8_t> byteFromNumber(double value, double (*toWhole)(double))
{
    const auto whole = wholeInRange(toWhole(value), 0, 255);
    if (!whole)
        return std::nullopt;
    return static_cast<std::uint8_t>(*whole);
}

std::optional<std::uint8_t> byteFromText(std::string_view text, double (*toWhole)(double))
{
    const auto value = parseNumber(text);
    if (!value)
        return std::nullopt;
    return byteFromNumber(*value, toWhole);
}

} // namespace modbus
