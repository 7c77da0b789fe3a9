#include "serial/qt_comm_port.h"

#include "serial/os_line.h"
#include "serial/port_names.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

class CallGuard {
public:
    explicit CallGuard(int &depth) : m_depth(depth) { ++m_depth; }
    ~CallGuard() { --m_depth; }
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

private:
    int &m_depth;
};

QSerialPort::Parity parityOf(char letter)
{
    switch (letter) {
    case 'E':
        return QSerialPort::EvenParity;
    case 'O':
        return QSerialPort::OddParity;
    case 'M':
        return QSerialPort::MarkParity;
    case 'S':
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

} // namespace

QtCommPort::QtCommPort(QObject *parent) : CommPort(parent)
{
    connect(&m_serial, &QSerialPort::readyRead, this, &QtCommPort::readArrived);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &QtCommPort::failed);
}

QtCommPort::~QtCommPort()
{
    // No event may reach a window that is being torn down with us.
    m_serial.disconnect(this);
    if (m_serial.isOpen())
        m_serial.close();
}

bool QtCommPort::setCommPort(std::int16_t number)
{
    if (m_serial.isOpen() || number < 1 || number > kHighestPortNumber)
        return false;
    m_commPort = number;
    return true;
}

bool QtCommPort::setSettings(const QString &settings)
{
    LineSettings parsed;
    if (m_serial.isOpen() || !parseSettings(settings, parsed))
        return false;
    m_settings = settings;
    return true;
}

bool QtCommPort::setPortOpen(bool open)
{
    const CallGuard guard(m_callDepth);
    if (!open) {
        close();
        return true;
    }
    if (m_serial.isOpen())
        return false;
    m_failure = {};
    QString device = m_devicePath.isEmpty() ? deviceForPort(m_commPort) : m_devicePath;
    if (device.isEmpty()) {
        m_failure.kind = OpenFailure::Kind::NoDevice;
        return false;
    }
    // The lock that keeps other programs off the device is named after the path opened: a link and
    // its target must take the same lock.
    if (const QFileInfo info(device); info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (target.isEmpty()) {
            m_failure.kind = OpenFailure::Kind::NoDevice;
            m_failure.device = device;
            return false;
        }
        device = target;
    }

#ifndef Q_OS_WIN
    // Missing is missing, whatever lock file another program keeps under the name; nor is a lock file made
    // for a device that is not there.
    if (!QFileInfo::exists(device)) {
        m_failure.kind = OpenFailure::Kind::NoDevice;
        m_failure.device = device;
        return false;
    }
#endif

    LineSettings line;
    parseSettings(m_settings, line);
    m_serial.setPortName(device);
    m_serial.setBaudRate(line.baudRate);
    m_serial.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits));
    m_serial.setParity(parityOf(line.parity));
    m_serial.setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    m_serial.setFlowControl(QSerialPort::NoFlowControl);
    m_serial.clearError();
    if (!m_serial.open(QIODevice::ReadWrite)) {
        m_failure = failureOf(m_serial.error(), device);
        return false;
    }
    // Qt's lock file keeps off only the programs that look for it; many take the device's own lock.
    if (!os_line::lockExclusively(m_serial.handle())) {
        m_serial.close();
        m_failure = failureOf(QSerialPort::PermissionError, device);
        return false;
    }
    m_device = device;
    ++m_openings;
    // Whatever the line carried before the port was ours belongs to nobody's request.
    m_serial.clear(QSerialPort::AllDirections);
    m_serial.readAll();
    m_buffer.clear();
    // The opening wrote the line's settings anew, minimum read count included.
    m_minimumRead = 0;
    holdBytesUntilThreshold();
    return m_serial.isOpen();
}

OpenFailure QtCommPort::failureOf(QSerialPort::SerialPortError error, const QString &device) const
{
    OpenFailure failure;
    failure.kind = OpenFailure::Kind::Other;
    failure.device = device;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        failure.kind = OpenFailure::Kind::NoDevice;
        break;
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
        // QSerialPort says "permission" both for a device this user may not open and for one that
        // another program holds.
        if (error == QSerialPort::PermissionError && !os_line::mayOpen(device)) {
            failure.kind = OpenFailure::Kind::PermissionDenied;
            const QFileInfo node(device);
            failure.group = node.group();
            failure.owner = node.owner();
            failure.groupMayUse = node.permissions().testFlags(QFileDevice::ReadGroup | QFileDevice::WriteGroup);
        } else {
            failure.kind = OpenFailure::Kind::Busy;
            if (const auto holder = os_line::holderOf(device)) {
                failure.holder = holder->program;
                failure.holderPid = holder->pid;
            } else if (const auto stale = os_line::staleLockOf(device)) {
                failure.staleLockFile = stale->path;
                failure.staleLockPid = stale->pid;
            }
        }
        break;
    default:
        failure.systemText = m_serial.errorString();
        break;
    }
    return failure;
}

bool QtCommPort::portOpen() const
{
    return m_serial.isOpen();
}

bool QtCommPort::setInputMode(std::int16_t mode)
{
    return ReceiveBuffer::acceptsInputMode(mode);
}

bool QtCommPort::setInputLen(std::int16_t length)
{
    return m_buffer.setInputLen(length);
}

bool QtCommPort::setInBufferCount(std::int16_t count)
{
    const CallGuard guard(m_callDepth);
    if (!ReceiveBuffer::acceptsDiscard(count))
        return false;
    m_buffer.clear();
    // A vanished device fails the discard and is closed by it; nothing is left to read then.
    // The discard reaches the bytes the system still holds back for the minimum read count too.
    if (m_serial.isOpen() && m_serial.clear(QSerialPort::Input) && m_serial.isOpen())
        m_serial.readAll();
    holdBytesUntilThreshold();
    return true;
}

bool QtCommPort::setOutBufferCount(std::int16_t count)
{
    const CallGuard guard(m_callDepth);
    if (!ReceiveBuffer::acceptsDiscard(count))
        return false;
    if (m_serial.isOpen())
        m_serial.clear(QSerialPort::Output);
    return true;
}

bool QtCommPort::setSThreshold(std::int16_t count)
{
    return ReceiveBuffer::acceptsSThreshold(count);
}

bool QtCommPort::setRThreshold(std::int16_t count)
{
    if (!m_buffer.setRThreshold(count))
        return false;
    holdBytesUntilThreshold();
    return true;
}

bool QtCommPort::output(const QByteArray &bytes)
{
    const CallGuard guard(m_callDepth);
    if (!m_serial.isOpen())
        return false;
    if (bytes.isEmpty())
        return true;
    if (m_serial.write(bytes) != bytes.size()) {
        failed(QSerialPort::WriteError);
        return false;
    }
    // Hand the frame to the system now rather than on the next pass of the event loop; on a
    // non-blocking descriptor this does not wait for the line.
    m_serial.flush();
    return m_serial.isOpen();
}

QByteArray QtCommPort::input()
{
    QByteArray taken = m_buffer.take();
    holdBytesUntilThreshold();
    return taken;
}

void QtCommPort::readArrived()
{
    const QByteArray arrived = m_serial.readAll();
    if (arrived.isEmpty())
        return;
    const auto arrival = m_buffer.keep(arrived);
    if (arrival.overrun)
        raise(ReceiveOverrun);
    if (arrival.receive)
        raise(Receive);
    holdBytesUntilThreshold();
}

void QtCommPort::holdBytesUntilThreshold()
{
    // The system wakes us only once the bytes still missing to the threshold are there: on a slow line a
    // reply then costs one wake-up, not one a byte. No threshold: every byte, as the buffer must hold them.
    if (!m_serial.isOpen())
        return;
    const qsizetype missing = m_buffer.rThreshold() >= 1 ? m_buffer.rThreshold() - m_buffer.size() : 1;
    const int wanted = static_cast<int>(std::clamp<qsizetype>(missing, 1, os_line::kMostMinimumRead));
    if (wanted == m_minimumRead)
        return;
    // Where the system has no such count, every byte wakes us as before and nothing else changes.
    m_minimumRead = os_line::setMinimumRead(m_serial.handle(), wanted) ? wanted : 0;
}

void QtCommPort::failed(QSerialPort::SerialPortError error)
{
    // Only a port that was working can be lost; open failures are answered by setPortOpen itself.
    if (!m_serial.isOpen())
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError && error != QSerialPort::ResourceError)
        return;
    // QSerialPort reports a read that finds nothing as a resource error too, for instance when another
    // program on the same device took the bytes first. The line still works: keep it open.
    if (!os_line::isGone(m_serial.handle(), m_device)) {
        m_serial.clearError();
        // With a minimum read count set, a read that finds nothing is refused as "would block", which
        // QSerialPort takes as a reason to stop watching the line; a read of its buffer starts the watch again.
        m_serial.readAll();
        return;
    }
    // QSerialPort keeps reporting a vanished device for as long as it stays open, so close it on the
    // first report and tell the window once.
    close();
    if (m_callDepth > 0)
        QTimer::singleShot(0, this, [this, lostOpening = m_openings] {
            if (lostOpening == m_openings && !m_serial.isOpen())
                raise(PortLost);
        });
    else
        raise(PortLost);
}

void QtCommPort::raise(Event event)
{
    m_event = event;
    emit OnComm();
}

void QtCommPort::close()
{
    if (m_serial.isOpen())
        m_serial.close();
    m_buffer.clear();
}
