#pragma once

#include "support/unanswering_gateway.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <memory>
#include <vector>

// A gateway on the loopback interface in front of another (the virtual board's), whose new connections can be
// held: held, an attempt to connect goes unanswered as at a switched-off gateway; let in, each connection is
// passed through to the gateway behind, both ways, in the pieces it comes in. Connections already through stay
// through while it holds.
class HeldGateway final : public QObject {
    Q_OBJECT

public:
    // Starts held.
    explicit HeldGateway(quint16 behind);
    ~HeldGateway() override;

    bool ready() const { return m_queue.ready(); }
    quint16 port() const { return m_queue.port(); }
    void letIn();
    void hold();

private:
    struct Passage {
        std::unique_ptr<QTcpSocket> front;
        std::unique_ptr<QTcpSocket> behind;
    };
    void takeWaiting();

    UnansweringGateway m_queue;
    quint16 m_behind;
    QSocketNotifier m_arrivals;
    std::vector<std::unique_ptr<Passage>> m_passages;
};
