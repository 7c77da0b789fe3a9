#include "support/unanswering_gateway.h"

#include <QHostAddress>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

UnansweringGateway::UnansweringGateway()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0 || ::listen(m_listener, 0) != 0)
        return;
    m_port = ntohs(address.sin_port);
    hold();
}

void UnansweringGateway::hold()
{
    // A queue of length 0 holds one connection; the second attempt already goes unanswered.
    for (int k = 0; k < 2; ++k) {
        m_waiting.push_back(std::make_unique<QTcpSocket>());
        m_waiting.back()->connectToHost(QHostAddress::LocalHost, m_port);
        m_waiting.back()->waitForConnected(1000);
    }
}

int UnansweringGateway::takeWaiting()
{
    return ::accept(m_listener, nullptr, nullptr);
}

UnansweringGateway::~UnansweringGateway()
{
    if (m_listener >= 0)
        ::close(m_listener);
}

void UnansweringGateway::makeRoom()
{
    // The waiting attempts go, or one of them would take the room when the system repeats it.
    m_waiting.clear();
    ::fcntl(m_listener, F_SETFL, ::fcntl(m_listener, F_GETFL) | O_NONBLOCK);
    for (int taken = ::accept(m_listener, nullptr, nullptr); taken >= 0; taken = ::accept(m_listener, nullptr, nullptr))
        ::close(taken);
}
