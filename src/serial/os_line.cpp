#include "serial/os_line.h"

#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <poll.h>
#include <termios.h>
#endif

namespace os_line {

#if defined(Q_OS_UNIX)

bool isGone(Handle handle, const QString &device)
{
    if (handle < 0 || !QFileInfo::exists(device))
        return true;
    pollfd entry{handle, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    // A hung-up terminal refuses every request of its driver.
    termios mode{};
    if (::tcgetattr(handle, &mode) != 0)
        return errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF;
    return false;
}

#else

bool isGone(Handle, const QString &)
{
    return true;
}

#endif

} // namespace os_line
