#pragma once

#include "serial/comm_port.h"
#include "serial/receive_buffer.h"

#include <QSerialPort>

// The serial component over QSerialPort. Received bytes wait in a buffer of kReceiveBufferSize bytes;
// OnComm is emitted straight from the port's readyRead, so a reply reaches the window without another
// pass of the event loop. Where the system offers it, the line's minimum read count follows the receive
// threshold: bytes short of it wait with the system, which wakes the event loop once for a whole reply
// (Input takes the component's buffer, so it does not see them before the threshold is reached). LineError
// is never raised: QSerialPort in Qt 6 no longer reports parity, framing or break conditions.
class QtCommPort final : public CommPort {
    Q_OBJECT

public:
    explicit QtCommPort(QObject *parent = nullptr);
    ~QtCommPort() override;

    bool setCommPort(std::int16_t number) override;
    std::int16_t commPort() const override { return m_commPort; }
    // A device to open in place of the one COMn stands for (a path the user named); empty: COMn again.
    void setDevicePath(const QString &path) { m_devicePath = path; }
    bool setSettings(const QString &settings) override;
    QString settings() const override { return m_settings; }
    bool setPortOpen(bool open) override;
    bool portOpen() const override;
    OpenFailure openFailure() const override { return m_failure; }
    bool setInputMode(std::int16_t mode) override;
    bool setInputLen(std::int16_t length) override;
    bool setInBufferCount(std::int16_t count) override;
    bool setOutBufferCount(std::int16_t count) override;
    bool setSThreshold(std::int16_t count) override;
    bool setRThreshold(std::int16_t count) override;
    std::int16_t rThreshold() const override { return m_buffer.rThreshold(); }
    bool output(const QByteArray &bytes) override;
    QByteArray input() override;
    std::int16_t commEvent() const override { return m_event; }

private:
    void readArrived();
    void failed(QSerialPort::SerialPortError error);
    void raise(Event event);
    void close();
    OpenFailure failureOf(QSerialPort::SerialPortError error, const QString &device) const;
    void holdBytesUntilThreshold();

    QSerialPort m_serial;
    QString m_device; // the path the port was last opened on
    OpenFailure m_failure;
    std::int16_t m_commPort = 1;
    QString m_devicePath;
    QString m_settings = QStringLiteral("9600,N,8,1");
    std::int16_t m_event = NoEvent;
    ReceiveBuffer m_buffer;
    int m_minimumRead = 0; // the line's minimum read count last set; 0: not set since the opening
    // Nonzero while a caller is inside one of the property methods: an event found then waits for the
    // event loop, so OnComm never runs in the middle of the caller's own handler.
    int m_callDepth = 0;
    // Counts the openings, so that the news of a loss raised late reaches no later opening of the line.
    quint64 m_openings = 0;
};
