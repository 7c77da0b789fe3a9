#pragma once

#include "serial/byte_link.h"

#include <QSerialPort>

// A serial device through QSerialPort: COMn's device, or a path named outright. Where the system offers it,
// the line's minimum read count follows the bytes the component awaits: bytes short of it wait with the
// system, which wakes the event loop once for a whole reply. Parity, framing and break conditions are not
// reported: QSerialPort in Qt 6 no longer says them.
class SerialLink final : public ByteLink {
    Q_OBJECT

public:
    explicit SerialLink(QObject *parent = nullptr);
    ~SerialLink() override;

    // A device to open in place of the one COMn stands for (a path the user named); empty: COMn again.
    void setDevicePath(const QString &path) { m_devicePath = path; }

    Opening open(std::int16_t portNumber, const CommPort::LineSettings &settings) override;
    void close() override;
    bool isOpen() const override { return m_serial.isOpen(); }
    bool write(const QByteArray &bytes) override;
    void discardInput() override;
    void discardOutput() override;
    void awaitBytes(qsizetype count) override;
    QString name() const override { return m_device; }
    OpenFailure failure() const override { return m_failure; }

private:
    void readArrived();
    void failed(QSerialPort::SerialPortError error);
    OpenFailure failureOf(QSerialPort::SerialPortError error, const QString &device) const;

    QSerialPort m_serial;
    QString m_devicePath;
    QString m_device; // the path opened last, or tried
    OpenFailure m_failure;
    int m_minimumRead = 0; // the line's minimum read count last set; 0: not set since the opening
};
