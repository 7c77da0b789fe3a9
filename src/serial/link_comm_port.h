#pragma once

#include "serial/comm_port.h"
#include "serial/receive_buffer.h"

class ByteLink;

// The serial component over whichever byte link is open: the properties and their rules, written once for
// every transport. Received bytes wait in a buffer of kReceiveBufferSize bytes; OnComm is raised straight
// from the link's arrival, so a reply reaches the window without another pass of the event loop. An event
// found while a caller is inside one of the property methods never runs in the middle of the caller's own
// handler: bytes then only wait in the buffer, and a loss is raised from the event loop. A link that went away
// closes the port and raises PortLost once.
//
// The subclass owns its links and picks the one each opening goes over.
class LinkCommPort : public CommPort {
    Q_OBJECT

public:
    explicit LinkCommPort(QObject *parent = nullptr);
    ~LinkCommPort() override;

    bool setCommPort(std::int16_t number) override;
    std::int16_t commPort() const override { return m_commPort; }
    bool setSettings(const QString &settings) override;
    QString settings() const override { return m_settings; }
    bool setPortOpen(bool open) override;
    bool portOpen() const override;
    bool portOpening() const override { return m_opening; }
    OpenFailure openFailure() const override;
    QString lineName() const override;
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

    // The link opened last, or open or opening now; none before the first opening.
    const ByteLink *link() const { return m_link; }

protected:
    // A link this port may open over; its news reaches the port while it is the one in use. The first one
    // adopted is in use until an opening picks one.
    void adopt(ByteLink &link);
    // The link the next opening goes over; none, with the reason in `failure`, when the port stands for none.
    virtual ByteLink *linkForOpening(OpenFailure &failure) = 0;
    void raise(Event event);
    const ReceiveBuffer &receiveBuffer() const { return m_buffer; }

private:
    void opened();
    void arrived(const QByteArray &bytes);
    void lost();
    void close();
    void awaitThreshold();

    ByteLink *m_link = nullptr;
    OpenFailure m_noLink; // why the last opening found no link to go over
    std::int16_t m_commPort = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    bool m_opening = false;
    std::int16_t m_event = NoEvent;
    ReceiveBuffer m_buffer;
    // Nonzero while a caller is inside one of the property methods.
    int m_callDepth = 0;
    // Counts the openings, so that the news of a loss raised late reaches no later opening of the line.
    quint64 m_openings = 0;
};
