#pragma once

#include "serial/qt_comm_port.h"
#include "serial/tcp_comm_port.h"

// COMn, or a port named outright, as whatever it stands for: a serial device (QtCommPort), or an Ethernet
// gateway when HT4730_COM<n> or the name is tcp://HOST:PORT or modbus-tcp://HOST:PORT (TcpCommPort). Which
// one is decided at each opening, so COMn may change from one to the other between openings. Both keep
// every property set, so the one that opens starts from what the caller set last.
class RoutedCommPort final : public CommPort {
    Q_OBJECT

public:
    explicit RoutedCommPort(QObject *parent = nullptr);

    // A device or gateway to open in place of the one COMn stands for; empty: COMn again.
    void setDevicePath(const QString &path);
    // Whether the port opened last (or open now) is a gateway's connection.
    bool throughGateway() const { return m_active == &m_tcp; }
    TcpCommPort &gateway() { return m_tcp; }

    bool setCommPort(std::int16_t number) override;
    std::int16_t commPort() const override { return m_serial.commPort(); }
    bool setSettings(const QString &settings) override;
    QString settings() const override { return m_serial.settings(); }
    bool setPortOpen(bool open) override;
    bool portOpen() const override { return m_active->portOpen(); }
    OpenFailure openFailure() const override;
    bool setInputMode(std::int16_t mode) override;
    bool setInputLen(std::int16_t length) override;
    bool setInBufferCount(std::int16_t count) override;
    bool setOutBufferCount(std::int16_t count) override;
    bool setSThreshold(std::int16_t count) override;
    bool setRThreshold(std::int16_t count) override;
    std::int16_t rThreshold() const override { return m_serial.rThreshold(); }
    bool output(const QByteArray &bytes) override { return m_active->output(bytes); }
    QByteArray input() override { return m_active->input(); }
    std::int16_t commEvent() const override { return m_active->commEvent(); }

private:
    QtCommPort m_serial;
    TcpCommPort m_tcp;
    CommPort *m_active = &m_serial;
    QString m_devicePath;
    OpenFailure m_addressFailure; // a gateway name written wrong
};
