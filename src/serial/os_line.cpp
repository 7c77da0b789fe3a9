/*
 * Asks the system about a serial device and sets what QSerialPort does not. The functions keep no
 * state between calls, and the handles they get are borrowed and stay open. The preprocessor picks
 * a POSIX, a Linux or a fallback body for them. The search for a holder reads the table of locks
 * first and then the descriptors of the running processes; stale lock files are looked up apart
 * from it.
 */
#include "serial/os_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/sysmacros.h>
#endif

namespace os_line {

#if defined(Q_OS_UNIX)

bool isGone(Handle handle, const QString &device)
{
    if (handle < 0 || !QFileInfo::exists(device))
        return true;
    // A timeout of 0 only asks for the present state. Hang-up and error flags are reported without
    // being requested, so POLLIN is enough here.
    pollfd entry{handle, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    // A hung-up terminal refuses every request of its driver.
    termios mode{};
    // Other errors are no loss, such as ENOTTY from a descriptor that is not a terminal.
    if (::tcgetattr(handle, &mode) != 0)
        return errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF;
    return false;
}

bool lockExclusively(Handle handle)
{
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; without it the call would block
    // until the holder lets go.
    int result = 0;
    do
        result = ::flock(handle, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    // A device whose driver offers no locks is used as before.
    return result == 0 || errno != EWOULDBLOCK;
}

bool mayOpen(const QString &device)
{
    // AT_EACCESS checks the effective user and group, as the opening itself does. Only EACCES
    // means no; with another error, such as a missing node, the opening is left to report it.
    return ::faccessat(AT_FDCWD, QFile::encodeName(device).constData(), R_OK | W_OK, AT_EACCESS) == 0 ||
           errno != EACCES;
}

bool isCharacterDevice(const QString &device)
{
    struct stat node {};
    // stat follows symbolic links, so a link to a device is judged as the device.
    if (::stat(QFile::encodeName(device).constData(), &node) != 0)
        return true;
    return S_ISCHR(node.st_mode);
}

bool setMinimumRead(Handle handle, int count)
{
    termios mode{};
    if (handle < 0 || ::tcgetattr(handle, &mode) != 0)
        return false;
    // Clamped before the narrowing cast, so 300 becomes 255 and 0 becomes 1 instead of wrapping or
    // turning the minimum off.
    const auto wanted = static_cast<cc_t>(std::clamp(count, 1, kMostMinimumRead));
    if (mode.c_cc[VMIN] == wanted && mode.c_cc[VTIME] == 0)
        return true;
    // Only these two entries change; the baud rate and the rest go back as they were read. TCSANOW
    // applies them without waiting for pending output.
    mode.c_cc[VMIN] = wanted;
    mode.c_cc[VTIME] = 0;
    int done = 0;
    do
        done = ::tcsetattr(handle, TCSANOW, &mode);
    while (done != 0 && errno == EINTR);
    return done == 0;
}

#else

bool isGone(Handle, const QString &)
{
    return true;
}

bool lockExclusively(Handle)
{
    return true;
}

bool mayOpen(const QString &)
{
    return true;
}

bool isCharacterDevice(const QString &)
{
    return true;
}

bool setMinimumRead(Handle, int)
{
    return false;
}

#endif

#if defined(Q_OS_LINUX)

namespace {

QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    // The process may have ended since its number was found; the name is then empty.
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// The process that holds a lock on the node, from the system's table of locks: lines such as
// "1: FLOCK  ADVISORY  WRITE 2303 00:19:5 0 EOF", with the node as device major:minor (hex):inode.
std::optional<qint64> lockHolderOf(const struct stat &node)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // Inode 5 on file system 0:25 gives "00:19:5", as 25 is 19 in hex. st_dev is the file system
    // the node lies on, not the device it stands for.
    const QString wanted = QStringLiteral("%1:%2:%3")
                               .arg(major(node.st_dev), 2, 16, QChar(u'0'))
                               .arg(minor(node.st_dev), 2, 16, QChar(u'0'))
                               .arg(node.st_ino);
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).split(u' ', Qt::SkipEmptyParts);
        // Waiters are listed with "->" after the number; they hold nothing.
        if (fields.size() < 6 || fields[1] == QLatin1String("->"))
            continue;
        // In the sample line above, field 4 is the process 2303 and field 5 the node 00:19:5.
        if (fields[5].compare(wanted, Qt::CaseInsensitive) == 0)
            return fields[4].toLongLong();
    }
    return std::nullopt;
}

// Any other process with a descriptor open on the device.
std::optional<qint64> openerOf(const QString &device)
{
    const qint64 self = ::getpid();
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : processes) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == self)
            continue;
        const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
        // The System filter is needed because links to devices do not count as regular files. A
        // folder this user may not read lists nothing, so its process is passed over.
        const QStringList fds = descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            if (QFile::symLinkTarget(descriptors.filePath(fd)) == device)
                return pid;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Holder> holderOf(const QString &device)
{
    // The descriptor links in /proc show resolved paths, so openerOf needs the device with its own
    // links followed.
    const QString node = QFileInfo(device).canonicalFilePath();
    struct stat status {};
    if (node.isEmpty() || ::stat(QFile::encodeName(node).constData(), &status) != 0)
        return std::nullopt;
    std::optional<qint64> pid = lockHolderOf(status);
    // This program may hold the lock itself, which says nothing about others, so the open
    // descriptors are searched then too.
    if (!pid || *pid == ::getpid())
        pid = openerOf(node);
    if (!pid)
        return std::nullopt;
    return Holder{programOf(*pid), *pid};
}

#else

std::optional<Holder> holderOf(const QString &)
{
    return std::nullopt;
}

#endif

#if defined(Q_OS_UNIX)

std::optional<StaleLock> staleLockOf(const QString &device)
{
    // Named as QSerialPort names it: the device without "/dev/", slashes as underscores, in the first of
    // the usual lock folders that holds it.
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    // "/dev/pts/3" becomes "pts_3", so the file looked for is "LCK..pts_3".
    name.replace(u'/', u'_');
    const QStringList folders = {
        QStringLiteral("/var/lock"),         QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),   QStringLiteral("/tmp"),       QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock")};
    for (const QString &folder : folders) {
        QFile lock(folder + QStringLiteral("/LCK..") + name);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        // The process number on the first line, in text (Qt, lockdev, minicom) with blanks around it.
        bool isNumber = false;
        const qint64 pid = QString::fromLatin1(lock.readLine(64)).trimmed().toLongLong(&isNumber);
        // The first file that can be read settles the answer, even when it holds no usable number.
        // A number of 0 or less must not reach kill, which would take it for a group of processes.
        if (!isNumber || pid <= 0)
            return std::nullopt;
        // Signal 0 sends nothing and only checks that the process exists. A refusal for lack of
        // rights still means it runs, so ESRCH alone marks the lock as stale.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            return std::nullopt;
        return StaleLock{lock.fileName(), pid};
    }
    return std::nullopt;
}

#else

std::optional<StaleLock> staleLockOf(const QString &)
{
    return std::nullopt;
}

#endif

} // namespace os_line
