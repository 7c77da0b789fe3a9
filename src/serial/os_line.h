#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>
#include <utility>

// The operating-system calls the serial layer makes on a line beside QSerialPort's own, all in one place.
// POSIX systems get the real calls; elsewhere each one falls back to what QSerialPort alone does, so the
// tool still builds with Qt and the standard library only.
namespace os_line {

// The system's handle of an open port: a descriptor on POSIX systems, a HANDLE on Windows.
using Handle = decltype(std::declval<const QSerialPort &>().handle());

// Whether the device behind an open handle is really gone: hung up, unplugged, its node removed, or no
// longer served by its driver. A read that merely found nothing (another reader took the bytes first) is
// not a loss. Without a way to ask, every failure counts as a loss, as QSerialPort reports it.
bool isGone(Handle handle, const QString &device);

// Takes the advisory exclusive lock of the open device, which other programs that share a serial port
// politely take too (flock on POSIX systems); it goes with the handle. False when another program or
// another opening holds it. Where there is no such lock the opening itself is exclusive, and this is true.
bool lockExclusively(Handle handle);

// Whether this program may open the device for reading and writing at all (file permissions). True where
// that cannot be asked: the opening then says so itself.
bool mayOpen(const QString &device);

// Whether the path names a character device, as every serial line (adapter, pseudo-terminal, COM port) is:
// a FIFO, a regular file or a folder would take the opening and then no line setting. True where that
// cannot be asked: the opening then says what it finds.
bool isCharacterDevice(const QString &device);

// Another process that has the device open or locked, where the system shows one.
struct Holder {
    QString program;
    qint64 pid = 0;
};
std::optional<Holder> holderOf(const QString &device);

// A lock file of the device (the one QSerialPort and other serial programs write, LCK..NAME in the system's
// lock folder) that names a process which no longer runs. Nothing where there is none, its process runs, or
// the system cannot say.
struct StaleLock {
    QString path;
    qint64 pid = 0;
};
std::optional<StaleLock> staleLockOf(const QString &device);

// The most bytes a minimum read count can name.
constexpr int kMostMinimumRead = 255;

// Makes the system hold received bytes back until count of them (at least 1, at most kMostMinimumRead) have
// arrived before it reports the handle readable: one wake-up for a whole reply instead of one for every
// byte on a slow line (termios VMIN, with no inter-byte timer). False where the system has no such
// setting or refused it: readiness then comes with the first byte, as QSerialPort alone has it.
bool setMinimumRead(Handle handle, int count);

} // namespace os_line
