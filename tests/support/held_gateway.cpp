/*
 * Carries TCP connections on to a local port once they are let in. letIn and hold switch the
 * notifier along with the queue; each descriptor taken becomes a pair of sockets whose signals
 * copy bytes and closings across, so an event loop has to run.
 */
#include "support/held_gateway.h"

#include <QHostAddress>

#include <unistd.h>

HeldGateway::HeldGateway(quint16 behind)
    : m_behind(behind), m_arrivals(static_cast<qintptr>(m_queue.descriptor()), QSocketNotifier::Read)
{
    // A new notifier starts enabled, so it is switched off to begin in the held state.
    m_arrivals.setEnabled(false);
    connect(&m_arrivals, &QSocketNotifier::activated, this, &HeldGateway::takeWaiting);
}

HeldGateway::~HeldGateway() = default;

void HeldGateway::letIn()
{
    m_queue.makeRoom();
    m_arrivals.setEnabled(true);
}

void HeldGateway::hold()
{
    m_arrivals.setEnabled(false);
    m_queue.hold();
}

void HeldGateway::takeWaiting()
{
    // One activation can stand for several waiting connections, so they are taken until the queue
    // gives a negative number.
    for (int taken = m_queue.takeWaiting(); taken >= 0; taken = m_queue.takeWaiting()) {
        auto passage = std::make_unique<Passage>();
        passage->front = std::make_unique<QTcpSocket>();
        // A socket that refuses the descriptor does not own it, so it is closed here.
        if (!passage->front->setSocketDescriptor(taken)) {
            ::close(taken);
            continue;
        }
        passage->behind = std::make_unique<QTcpSocket>();
        QTcpSocket *front = passage->front.get();
        QTcpSocket *behind = passage->behind.get();
        // What the front sends before the gateway behind has answered waits in the front's buffer.
        connect(behind, &QTcpSocket::connected, front, [front, behind] { behind->write(front->readAll()); });
        connect(front, &QTcpSocket::readyRead, behind, [front, behind] {
            if (behind->state() == QAbstractSocket::ConnectedState)
                behind->write(front->readAll());
        });
        connect(behind, &QTcpSocket::readyRead, front, [front, behind] { front->write(behind->readAll()); });
        // Either side going away ends the passage both ways, as a gateway that loses its line drops the client.
        connect(front, &QTcpSocket::disconnected, behind, &QTcpSocket::disconnectFromHost);
        connect(behind, &QTcpSocket::disconnected, front, &QTcpSocket::disconnectFromHost);
        behind->connectToHost(QHostAddress::LocalHost, m_behind);
        // The handlers use raw socket pointers. They stay valid as the vector grows, because only
        // the pointers to the passages move.
        m_passages.push_back(std::move(passage));
    }
}
