/*
 * Opens both ends of a pseudo-terminal and moves bytes over the master end under deadlines. The
 * master is non-blocking, so write() and read() try first and, when nothing moves, call waitFor(),
 * which polls briefly and runs this thread's events so that a port in the same thread can serve
 * the other side. The queries about pending bytes and line mode go through the held slave
 * descriptor, which shares its input queue and settings with other openings of that terminal. The
 * slave path is stored last in the constructor, so a path that is not empty marks a complete
 * setup.
 */
#include "support/pty_pair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kWriteTimeoutMs = 3000;
constexpr int kPollSliceMs = 5;

// Waits a short slice for the descriptor, then lets the event loop of this thread run.
bool waitFor(int fd, short events)
{
    // The short slice bounds each wait, so the callers get back to their deadline check soon even
    // when the descriptor stays idle.
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, kPollSliceMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return ready > 0 && (entry.revents & events) != 0;
}

} // namespace

PtyPair::PtyPair()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return;
    char name[128] = {};
    // Without O_NONBLOCK a read on an empty line would block, and neither the deadline nor the
    // event loop would get a turn. grantpt and unlockpt have to come before the slave is opened.
    if (::fcntl(m_master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(m_master, F_SETFL, O_NONBLOCK) != 0 ||
        ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof name) != 0) {
        closeMaster();
        return;
    }
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    // On failure the master goes back to -1, which makes isOpen() false; a slave already opened
    // stays for the destructor to close.
    if (m_slave < 0 || ::tcgetattr(m_slave, &mode) != 0) {
        closeMaster();
        return;
    }
    ::cfmakeraw(&mode);
    // Set before the path is published: a terminal in its usual mode would echo bytes back to the
    // master and hold input until a newline.
    if (::tcsetattr(m_slave, TCSANOW, &mode) != 0) {
        closeMaster();
        return;
    }
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PtyPair::isOpen() const
{
    return m_master >= 0 && !m_slavePath.isEmpty();
}

QString PtyPair::slavePath() const
{
    return m_slavePath;
}

int PtyPair::masterFd() const
{
    return m_master;
}

bool PtyPair::write(const QByteArray &bytes)
{
    if (m_master < 0)
        return false;
    // One deadline covers the whole array, not each partial write.
    const QDeadlineTimer deadline(kWriteTimeoutMs);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written > 0) {
            done += written;
            continue;
        }
        // A full line (EAGAIN) or an interrupted call (EINTR) is worth another try; other errors
        // end the write, perhaps with part of the bytes already sent.
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        waitFor(m_master, POLLOUT);
    }
    return true;
}

QByteArray PtyPair::read(int expectedBytes, int timeoutMs)
{
    QByteArray received;
    if (m_master < 0)
        return received;
    const QDeadlineTimer deadline(timeoutMs);
    char chunk[4096];
    while (received.size() < expectedBytes) {
        // Asks for no more than is still missing, so surplus bytes stay in the line for the next
        // read(). With 5000 expected, the first request is for 4096 and, once those are in, the
        // next for 904.
        const auto wanted = std::min<qsizetype>(qsizetype(sizeof chunk), expectedBytes - received.size());
        const auto got = ::read(m_master, chunk, static_cast<size_t>(wanted));
        if (got > 0) {
            received.append(chunk, got);
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
            break;
        // Checked after an attempt that brought nothing, so bytes already waiting are collected
        // even with a time-out of 0.
        if (deadline.hasExpired())
            break;
        waitFor(m_master, POLLIN);
    }
    return received;
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

int PtyPair::pendingToTool() const
{
    int pending = 0;
    // A failed query gives -1, which is never taken for an empty line: awaitTakenByTool() starts
    // its count again on it.
    if (m_slave < 0 || ::ioctl(m_slave, FIONREAD, &pending) != 0)
        return -1;
    return pending;
}

bool PtyPair::awaitTakenByTool(int timeoutMs) const
{
    // Bytes the far end writes reach the terminal's input queue a moment later, from a kernel worker.
    // Seen empty a few times in a row, so that bytes still on their way are not missed.
    const QDeadlineTimer deadline(timeoutMs);
    // Readings of 0, 0, 5, 0, 0, 0 take quiet through 1, 2, 0, 1, 2, 3, so the wait succeeds on
    // the sixth round.
    for (int quiet = 0; quiet < 3;) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
        quiet = pendingToTool() == 0 ? quiet + 1 : 0;
    }
    return true;
}

bool PtyPair::awaitPendingToTool(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // The count must match exactly: waiting for 8 with 9 in the line goes on until something reads
    // one byte or the time runs out.
    while (pendingToTool() != count) {
        if (deadline.hasExpired())
            return false;
        ::poll(nullptr, 0, kPollSliceMs);
    }
    return true;
}

std::optional<PtyPair::LineMode> PtyPair::lineMode() const
{
    termios mode{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &mode) != 0)
        return std::nullopt;
    LineMode line;
    // cfgetospeed returns a speed code, not bits per second, hence the table.
    switch (::cfgetospeed(&mode)) {
    case B1200:
        line.baudRate = 1200;
        break;
    case B2400:
        line.baudRate = 2400;
        break;
    case B4800:
        line.baudRate = 4800;
        break;
    case B9600:
        line.baudRate = 9600;
        break;
    case B19200:
        line.baudRate = 19200;
        break;
    case B38400:
        line.baudRate = 38400;
        break;
    case B57600:
        line.baudRate = 57600;
        break;
    case B115200:
        line.baudRate = 115200;
        break;
    default:
        line.baudRate = -1;
        break;
    }
    line.stopBits = (mode.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return line;
}

PortMapping::PortMapping(int n, const QString &device) : m_name(QStringLiteral("HT4730_COM%1").arg(n).toLatin1())
{
    qputenv(m_name.constData(), device.toLocal8Bit());
}

PortMapping::~PortMapping()
{
    // The variable is removed rather than set back, so two mappings of the same n must not overlap
    // in time.
    qunsetenv(m_name.constData());
}
