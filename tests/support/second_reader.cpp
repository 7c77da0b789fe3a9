/*
 * Takes bytes off a terminal just before another reader in this thread gets them. start() makes
 * the object an event filter on the application; when a read notifier of the same device is about
 * to fire, drain() empties the line into `taken`, and the event is then passed on.
 */
#include "support/second_reader.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compares device numbers, since each opening has its own descriptor. They identify a terminal but
// not a pipe, hence the S_ISCHR test.
bool sameDevice(qintptr a, int b)
{
    struct stat first {};
    struct stat second {};
    return ::fstat(static_cast<int>(a), &first) == 0 && ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev &&
           S_ISCHR(first.st_mode);
}

} // namespace

SecondReader::SecondReader(const QString &device)
    : m_fd(::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{
}

SecondReader::~SecondReader()
{
    stop();
    if (m_fd >= 0)
        ::close(m_fd);
}

void SecondReader::start()
{
    if (!m_started)
        QCoreApplication::instance()->installEventFilter(this);
    m_started = true;
}

void SecondReader::stop()
{
    if (m_started)
        QCoreApplication::instance()->removeEventFilter(this);
    m_started = false;
}

bool SecondReader::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::SockAct) {
        // Only the notifiers of this device: a pipe of a child process is none of its business.
        if (const auto *notifier = qobject_cast<QSocketNotifier *>(watched);
            notifier && notifier->type() == QSocketNotifier::Read && sameDevice(notifier->socket(), m_fd))
            drain();
    }
    return QObject::eventFilter(watched, event);
}

void SecondReader::drain()
{
    char chunk[256];
    // The descriptor is non-blocking, so an emptied line ends the loop instead of stalling it.
    for (ssize_t got = 0; (got = ::read(m_fd, chunk, sizeof chunk)) > 0;)
        taken.append(chunk, got);
}
