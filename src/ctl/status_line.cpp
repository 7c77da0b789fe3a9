#include "ctl/status_line.h"

#include "serial/terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace ctl {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// East Asian wide and fullwidth characters, and the emoji drawn two columns wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks, zero-width spaces and joiners, variation selectors: drawn over the character before.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

template <std::size_t N> bool within(const Range (&ranges)[N], char32_t c)
{
    return std::any_of(std::begin(ranges), std::end(ranges), [c](Range r) { return c >= r.first && c <= r.last; });
}

int columnsOf(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return 0;
    if (within(kWide, c))
        return 2;
    return within(kZero, c) ? 0 : 1;
}

// The length in bytes of the UTF-8 character starting at `at`, and the character; a byte that starts no
// well-formed character is one character of its own (a terminal shows it as one replacement mark).
std::size_t decode(const std::string &text, std::size_t at, char32_t &c)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 1) {
        c = lead;
        return 1;
    }
    if (length == 0 || at + length > text.size()) {
        c = 0xFFFD;
        return 1;
    }
    c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            c = 0xFFFD;
            return 1;
        }
        c = (c << 6) | (next & 0x3F);
    }
    return length;
}

} // namespace

std::string fitToColumns(const std::string &text, int columns)
{
    static const std::string kEllipsis = "\u2026";
    // Where the text would be cut to leave room for the ellipsis, found on the way.
    std::size_t cut = 0;
    int used = 0;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode(text, at, c);
        used += columnsOf(c);
        if (used > columns)
            return columns < 1 ? std::string() : text.substr(0, cut) + kEllipsis;
        at += length;
        if (used <= columns - 1)
            cut = at;
    }
    return text;
}

StatusLine::StatusLine(bool shown) : m_shown(shown) {}

StatusLine::~StatusLine()
{
    clear();
}

void StatusLine::show(const std::string &text)
{
    if (!m_shown)
        return;
    // Carriage return, the text, then erase to the end of the line: a shorter text leaves nothing behind. The
    // width is asked at each drawing, so a resized window is followed.
    const std::string line = "\r" + fitToColumns(text, terminalColumns(stderr) - 1) + "\033[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    m_dirty = true;
}

void StatusLine::showProgress(int done, int total, const std::string &what, double secondsLeft)
{
    if (!m_shown)
        return;
    constexpr int kWidth = 24;
    const int filled = total > 0 ? kWidth * std::clamp(done, 0, total) / total : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    char left[32];
    std::snprintf(left, sizeof left, "%4.0f s left", std::ceil(std::max(0.0, secondsLeft)));
    show("[" + bar + "] " + what + ", " + left);
}

void StatusLine::clear()
{
    if (!m_dirty)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_dirty = false;
}

} // namespace ctl
