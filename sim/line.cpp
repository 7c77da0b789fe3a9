/*
 * Opens and closes the line, sets it to raw mode, keeps its symbolic link and sends bytes on it.
 * plug() goes one of three ways, a gateway port, a serial device or a new pseudo-terminal, and the
 * descriptors it leaves behind steer the other methods. m_baud holds the rate last set from this
 * side; while a pseudo-terminal is open, rate() reads the terminal itself instead. unplug() closes
 * what plug() opened and resets the descriptors, so that the line can be plugged again.
 */
#include "line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// termios takes its own constants, not plain numbers; a rate outside the list is set as 9600.
speed_t speedOf(int baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}

int rateOf(speed_t speed)
{
    switch (speed) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0; // a rate no board runs at
    }
}

// Use it right after the failing call, before something else changes errno.
std::runtime_error systemError(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

Line::Line(std::string device, std::string link) : m_device(std::move(device)), m_link(std::move(link)) {}

Line::~Line()
{
    if (plugged())
        unplug();
}

void Line::configure(int fd, int rate) const
{
    // Raw 8N1: binary bytes pass unchanged and nothing is echoed back to the sender.
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        throw systemError("tcgetattr");
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB);
    // With VMIN and VTIME both 0 a read returns at once with whatever has arrived, even nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speedOf(rate));
    cfsetospeed(&tio, speedOf(rate));
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        throw systemError("tcsetattr");
}

int Line::rate() const
{
    // A negative m_slaveFd also covers a gateway and an unplugged line, which have no terminal to
    // ask.
    if (!m_device.empty() || m_slaveFd < 0)
        return m_baud;
    // The pseudo-terminal's two ends share one setting: the far end shows what its master chose.
    termios tio{};
    if (tcgetattr(m_slaveFd, &tio) != 0)
        return m_baud;
    return rateOf(cfgetospeed(&tio));
}

void Line::followBoardRate(int rate)
{
    // A gateway's serial side is set to the board's new rate along with it.
    if (network())
        m_baud = rate;
    if (m_device.empty() || m_fd < 0 || rate == m_baud)
        return;
    tcdrain(m_fd); // the echo leaves at the old rate
    m_baud = rate;
    configure(m_fd, rate);
}

std::string Line::plug(int rate)
{
    m_baud = rate;
    if (network()) {
        m_path = listen();
        return m_path;
    }
    if (!m_device.empty()) {
        m_fd = ::open(m_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            throw systemError("open " + m_device);
        configure(m_fd, rate);
        tcflush(m_fd, TCIOFLUSH);
        m_path = m_device;
    } else {
        m_fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_fd < 0)
            throw systemError("posix_openpt");
        if (grantpt(m_fd) != 0 || unlockpt(m_fd) != 0)
            throw systemError("grantpt/unlockpt");
        const char *name = ptsname(m_fd);
        if (!name)
            throw systemError("ptsname");
        m_path = name;
        // posix_openpt is portably given just O_RDWR and O_NOCTTY, so non-blocking mode and
        // close-on-exec are added afterwards.
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        fcntl(m_fd, F_SETFD, FD_CLOEXEC);
        m_slaveFd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_slaveFd < 0)
            throw systemError("open " + m_path);
        configure(m_slaveFd, rate);
    }
    // Linked last, so that whoever follows the link finds a line already open and set to its rate.
    if (!m_link.empty())
        pointLink(m_path);
    return m_path;
}

void Line::unplug()
{
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
    // The link goes before the descriptors close, so it does not lead a master to a line already
    // gone.
    removeLink();
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    if (m_fd >= 0)
        ::close(m_fd);
    m_slaveFd = -1;
    m_fd = -1;
}

void Line::pointLink(const std::string &target) const
{
    // lstat looks at the link itself and not at its target: a dangling link left by an earlier run
    // is replaced, a plain file or directory is refused.
    struct stat st {};
    if (lstat(m_link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        throw std::runtime_error(m_link + " exists and is not a symbolic link; not replacing it");
    // A fresh link renamed over the old name: a master never sees the name missing or half made.
    std::string temporary = m_link + ".new" + std::to_string(getpid());
    ::unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0)
        throw systemError("symlink " + temporary);
    if (rename(temporary.c_str(), m_link.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw systemError("rename to " + m_link);
    }
}

void Line::removeLink() const
{
    if (m_link.empty())
        return;
    struct stat st {};
    if (lstat(m_link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(m_link.c_str());
}

void Line::write(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    int waits = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return;
        // The count runs over the whole call and progress does not reset it: ten polls of 20 ms
        // bound the waiting to about 200 ms.
        if (++waits > 10)
            return;
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
}

} // namespace sim
