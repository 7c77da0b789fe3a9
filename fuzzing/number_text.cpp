// The number-from-text rule of every box and its three conversions. The input is the text of a box;
// when it is at least eight bytes long its first eight bytes are also taken as a double, so that the
// conversions meet every double (NaN, infinities, subnormals, ties) and not only those a text gives.
#include "modbus/number_text.h"
#include "fuzz_support.h"

#include <regex.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The grammar of a number box as a POSIX extended expression, matched by the C library rather than by
// the hand-written scanner under test.
bool matchesGrammarOracle(const std::string &text)
{
    static regex_t expression = [] {
        regex_t compiled;
        const int status = regcomp(&compiled, "^[ \t]*[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?[ \t]*$",
                                   REG_EXTENDED | REG_NOSUB);
        FUZZ_CHECK(status == 0);
        return compiled;
    }();
    if (text.find('\0') != std::string::npos)
        return false;
    return regexec(&expression, text.c_str(), 0, nullptr, 0) == 0;
}

void checkRoundings(double value)
{
    const double down = modbus::roundDown(value);
    const double even = modbus::roundHalfEven(value);
    if (!std::isfinite(value))
        return;
    // Written without value - down, which rounds to 1 for tiny negative values.
    FUZZ_CHECK(down <= value && (down == value || down + 1.0 > value) && std::floor(down) == down);
    FUZZ_CHECK(std::floor(even) == even && std::fabs(even - value) <= 0.5);
    if (std::fabs(even - value) == 0.5)
        FUZZ_CHECK(std::fmod(even, 2.0) == 0.0);

    const auto single = modbus::toSingle(value);
    FUZZ_CHECK(single.has_value() == (std::fabs(value) <= static_cast<double>(FLT_MAX)));
    if (single) {
        FUZZ_CHECK(std::isfinite(*single));
        FUZZ_CHECK(*single == static_cast<float>(value));
    }

    struct Range {
        int low;
        int high;
    };
    for (const Range range :
         {Range{0, 255}, Range{1, 10}, Range{50, 60000}, Range{0, 65535}, Range{INT_MIN, INT_MAX}}) {
        for (const double whole : {down, even}) {
            const auto taken = modbus::wholeInRange(whole, range.low, range.high);
            const bool inside = whole >= static_cast<double>(range.low) && whole <= static_cast<double>(range.high);
            FUZZ_CHECK(taken.has_value() == inside);
            if (taken)
                FUZZ_CHECK(static_cast<double>(*taken) == whole);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto parsed = modbus::parseNumber(text);

    if (!matchesGrammarOracle(text)) {
        FUZZ_CHECK(!parsed);
    } else {
        // strtod rounds correctly like the parser; only the limits of double precision may refuse a text.
        errno = 0;
        const double reference = std::strtod(text.c_str(), nullptr);
        const bool overflow = errno == ERANGE && std::isinf(reference);
        const bool underflow = errno == ERANGE && !overflow;
        FUZZ_CHECK(parsed.has_value() == !overflow);
        if (parsed) {
            FUZZ_CHECK(std::isfinite(*parsed));
            if (underflow)
                FUZZ_CHECK(std::fabs(*parsed) <= DBL_MIN);
            else
                FUZZ_CHECK(*parsed == reference);
        }
    }

    if (parsed)
        checkRoundings(*parsed);
    if (size >= sizeof(double)) {
        double raw;
        std::memcpy(&raw, data, sizeof raw);
        checkRoundings(raw);
    }
    return 0;
}
