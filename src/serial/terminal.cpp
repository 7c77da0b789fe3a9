/*
 * Tells whether a C stream is a terminal and how wide it is, taking the first positive width from
 * the system, then COLUMNS, then 80.
 */
#include "serial/terminal.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

int systemColumns(std::FILE *stream)
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (console == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(console, &info) == 0)
        return 0;
    // Both window edges are inclusive, hence the + 1: Left 0 and Right 119 make 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

} // namespace

bool isTerminal(std::FILE *stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

int terminalColumns(std::FILE *stream)
{
    // A terminal that says 0 (a pseudo-terminal nobody sized) knows no better than the fallback.
    if (const int columns = systemColumns(stream); columns > 0)
        return columns;
    if (const char *variable = std::getenv("COLUMNS")) {
        const char *end = variable + std::strlen(variable);
        int columns = 0;
        const auto [at, error] = std::from_chars(variable, end, columns);
        // The whole value must be a positive number that fits an int: "120" is taken, while
        // "120x", "0" or an empty value falls through to 80.
        if (error == std::errc() && at == end && columns > 0)
            return columns;
    }
    return 80;
}
