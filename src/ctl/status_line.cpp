#include "ctl/status_line.h"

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

void StatusLine::clear()
{
    if (!m_dirty)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_dirty = false;
}

} // namespace ctl
