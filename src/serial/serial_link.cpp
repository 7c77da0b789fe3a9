#include "serial/serial_link.h"

#include "serial/os_line.h"
#include "serial/port_names.h"

#include <QFileInfo>

#include <algorithm>

namespace {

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

SerialLink::SerialLink(QObject *parent) : ByteLink(parent)
{
    connect(&m_serial, &QSerialPort::readyRead, this, &SerialLink::readArrived);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &SerialLink::failed);
}

SerialLink::~SerialLink()
{
    // No news may reach a component that is being torn down with us.
    m_serial.disconnect(this);
    if (m_serial.isOpen())
        m_serial.close();
}

ByteLink::Opening SerialLink::open(std::int16_t portNumber, const CommPort::LineSettings &settings)
{
    if (m_serial.isOpen())
        return Opening::Failed;
    m_failure = {};
    QString device = m_devicePath.isEmpty() ? deviceForPort(portNumber) : m_devicePath;
    m_device = device;
    if (device.isEmpty()) {
        m_failure.kind = OpenFailure::Kind::NoDevice;
        return Opening::Failed;
    }
    // The lock that keeps other programs off the device is named after the path opened: a link and
    // its target must take the same lock.
    if (const QFileInfo info(device); info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (target.isEmpty()) {
            m_failure.kind = OpenFailure::Kind::NoDevice;
            m_failure.device = device;
            return Opening::Failed;
        }
        device = target;
    }

#ifndef Q_OS_WIN
    // Missing is missing, whatever lock file another program keeps under the name; nor is a lock file made
    // for a device that is not there.
    if (!QFileInfo::exists(device)) {
        m_failure.kind = OpenFailure::Kind::NoDevice;
        m_failure.device = device;
        return Opening::Failed;
    }
#endif
    // Nothing is opened that is no line: a FIFO would take the frames and give nothing back.
    if (!os_line::isCharacterDevice(device)) {
        m_failure.kind = OpenFailure::Kind::NotSerialDevice;
        m_failure.device = m_device;
        return Opening::Failed;
    }

    m_serial.setPortName(device);
    m_serial.setBaudRate(settings.baudRate);
    m_serial.setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits));
    m_serial.setParity(parityOf(settings.parity));
    m_serial.setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    m_serial.setFlowControl(QSerialPort::NoFlowControl);
    m_serial.clearError();
    if (!m_serial.open(QIODevice::ReadWrite)) {
        m_failure = failureOf(m_serial.error(), device);
        return Opening::Failed;
    }
    // Qt's lock file keeps off only the programs that look for it; many take the device's own lock.
    if (!os_line::lockExclusively(m_serial.handle())) {
        m_serial.close();
        m_failure = failureOf(QSerialPort::PermissionError, device);
        return Opening::Failed;
    }
    m_device = device;
    // Whatever the line carried before the port was ours belongs to nobody's request.
    m_serial.clear(QSerialPort::AllDirections);
    m_serial.readAll();
    // The opening wrote the line's settings anew, minimum read count included.
    m_minimumRead = 0;
    return m_serial.isOpen() ? Opening::Open : Opening::Failed;
}

OpenFailure SerialLink::failureOf(QSerialPort::SerialPortError error, const QString &device) const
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

void SerialLink::close()
{
    if (m_serial.isOpen())
        m_serial.close();
}

bool SerialLink::write(const QByteArray &bytes)
{
    if (m_serial.write(bytes) != bytes.size()) {
        failed(QSerialPort::WriteError);
        return false;
    }
    // Hand the frame to the system now rather than on the next pass of the event loop; on a
    // non-blocking descriptor this does not wait for the line.
    m_serial.flush();
    return m_serial.isOpen();
}

void SerialLink::discardInput()
{
    // The discard reaches the bytes the system still holds back for the minimum read count too. A vanished
    // device fails it and is closed by it.
    if (m_serial.clear(QSerialPort::Input) && m_serial.isOpen())
        m_serial.readAll();
}

void SerialLink::discardOutput()
{
    m_serial.clear(QSerialPort::Output);
}

void SerialLink::awaitBytes(qsizetype count)
{
    const int wanted = static_cast<int>(std::clamp<qsizetype>(count, 1, os_line::kMostMinimumRead));
    if (wanted == m_minimumRead || !m_serial.isOpen())
        return;
    // Where the system has no such count, every byte wakes us as before and nothing else changes.
    m_minimumRead = os_line::setMinimumRead(m_serial.handle(), wanted) ? wanted : 0;
}

void SerialLink::readArrived()
{
    const QByteArray arrived = m_serial.readAll();
    if (!arrived.isEmpty())
        emit bytesArrived(arrived);
}

void SerialLink::failed(QSerialPort::SerialPortError error)
{
    // Only a port that was working can be lost; open failures are answered by open itself.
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
    // first report and say so once.
    m_serial.close();
    emit lost();
}
