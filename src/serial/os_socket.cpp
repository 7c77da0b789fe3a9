/*
 * Sets keep-alive timing and a limit on unacknowledged data for a TCP socket on Linux; elsewhere
 * it only reports false.
 */
#include "serial/os_socket.h"

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace os_socket {

#if defined(Q_OS_LINUX)

bool noticeSilentPeerWithin(qintptr descriptor, int seconds)
{
    const auto fd = static_cast<int>(descriptor);
    // For 12 seconds this gives 4 idle, then a probe every 2; the floor of 1 matters because Linux
    // refuses 0.
    const int idle = std::max(1, seconds / 3);
    const int interval = std::max(1, seconds / 6);
    const int probes = 3;
    const unsigned int unacknowledgedMs = static_cast<unsigned int>(seconds) * 1000u;
    // The first refusal stops the chain, and options already set stay set.
    return ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs) == 0;
}

#else

bool noticeSilentPeerWithin(qintptr, int)
{
    return false;
}

#endif

} // namespace os_socket
