#include "ctl/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ctl {

StatusLine::StatusLine(bool shown) : m_shown(shown) {}

StatusLine::~StatusLine()
{
    clear();
}

void StatusLine::show(const std::string &text)
{
    if (!m_shown)
        return;
    // Carriage return, the text, then erase to the end of the line: a shorter text leaves nothing behind.
    const std::string line = "\r" + text + "\033[K";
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
