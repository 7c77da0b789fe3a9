// The line as an Ethernet gateway's TCP port.
#include "line.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

// Reads errno, so nothing that may change it can come between the failing call and this one.
std::runtime_error socketError(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// "ADDR:PORT", an IPv6 address in brackets.
std::string endpointText(const sockaddr_storage &address)
{
    // The IPv6 length is the longer of the two, so the buffer holds either kind of address.
    char host[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
    inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    port = ntohs(v4.sin_port);
    return std::string(host) + ":" + std::to_string(port);
}

} // namespace

// Opens nothing yet. A port of 0 or above turns network() true, which sends plug() to listen(), so
// call this before plug().
void Line::serveTcp(std::string address, int port, bool modbusTcp)
{
    m_listenAddress = std::move(address);
    m_tcpPort = port;
    m_modbusTcp = modbusTcp;
}

// Binds the first address getaddrinfo returns and builds the name from what the socket reports,
// not from what was asked. m_listenFd is set once all steps have worked, so a failure leaves
// plugged() false.
std::string Line::listen()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The numeric flags rule out name lookups: "::1" passes, "localhost" is an error.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(m_tcpPort);
    if (const int rc = getaddrinfo(m_listenAddress.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error("--listen " + m_listenAddress + ": " + gai_strerror(rc) +
                                 " (an IPv4 or IPv6 address, such as 127.0.0.1 or ::1)");
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        freeaddrinfo(found);
        throw socketError("socket");
    }
    // The same port again after an unplug, while the last connection may still linger in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int bound = ::bind(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (bound != 0 || ::listen(fd, 4) != 0) {
        // The text is copied before close(), which may change errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("listen on " + m_listenAddress + " port " + service + ": " + why);
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    // Port 0 took a free port: keep it, so that a replug listens where the master connects again.
    m_tcpPort = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(address).sin6_port)
                                              : ntohs(reinterpret_cast<sockaddr_in &>(address).sin_port);
    m_listenFd = fd;
    return std::string(m_modbusTcp ? "modbus-tcp://" : "tcp://") + endpointText(address);
}

// An empty text means that no client was waiting or the accept failed. With turnedAway true the
// address is that of the client refused, not of the one connected.
std::string Line::accept(bool &turnedAway)
{
    turnedAway = false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return {};
    // The newcomer has to be accepted before it can be closed; left in the queue it would keep the
    // listening socket readable.
    if (m_fd >= 0) {
        ::close(fd);
        turnedAway = true;
        return endpointText(peer);
    }
    // Each answer leaves as soon as it is written, paced bytes one by one.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_fd = fd;
    return endpointText(peer);
}

// Setting m_fd to -1 is what lets accept() take the next client.
void Line::dropClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace sim
