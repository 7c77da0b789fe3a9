#pragma once

#include <QTcpSocket>

#include <memory>
#include <vector>

// A port of the loopback interface whose listener accepts nothing and whose queue of waiting connections is
// full: the system lets a new attempt to connect go unanswered, as a gateway that is switched off or behind a
// dead cable does, until room is made.
class UnansweringGateway {
public:
    UnansweringGateway();
    ~UnansweringGateway();
    UnansweringGateway(const UnansweringGateway &) = delete;
    UnansweringGateway &operator=(const UnansweringGateway &) = delete;

    bool ready() const { return m_listener >= 0 && m_port != 0; }
    quint16 port() const { return m_port; }
    // Lets the next attempt in: the system repeats an unanswered one about a second later.
    void makeRoom();
    // The queue full again: attempts from now on go unanswered (waits up to a second for the system to
    // leave the last filler unanswered).
    void hold();
    // A connection let in since makeRoom, or -1 when none is waiting; the caller owns it.
    int takeWaiting();
    int descriptor() const { return m_listener; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_waiting;
};
