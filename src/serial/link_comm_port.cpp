/*
 * Carries the port's properties and its one event over a byte link. An opening picks the link, and
 * opened() then starts it with an empty buffer, at once or when the link reports the end of a
 * pending opening. Arriving bytes go through the receive buffer, which tells whether an event is
 * due. The call depth, shared by the property methods and the link's handlers, decides whether
 * that event is raised. When bytes arrive or are taken, the link is told how many more to wait
 * for.
 */
#include "serial/link_comm_port.h"

#include "serial/byte_link.h"

#include <QTimer>

namespace {

// Marks a caller as inside a property method until the guard's scope ends, whichever return leaves
// it. It counts, so an inner call that ends leaves the outer one marked.
class CallGuard {
public:
    explicit CallGuard(int &depth) : m_depth(depth) { ++m_depth; }
    ~CallGuard() { --m_depth; }
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

private:
    int &m_depth;
};

} // namespace

LinkCommPort::LinkCommPort(QObject *parent) : CommPort(parent) {}

LinkCommPort::~LinkCommPort() = default;

void LinkCommPort::adopt(ByteLink &link)
{
    ByteLink *const from = &link;
    if (!m_link)
        m_link = from;
    // Adopted links stay connected after another one is picked, so each handler drops news from a
    // link not in use.
    connect(from, &ByteLink::bytesArrived, this, [this, from](const QByteArray &bytes) {
        if (from == m_link)
            arrived(bytes);
    });
    connect(from, &ByteLink::lost, this, [this, from] {
        if (from == m_link)
            lost();
    });
    connect(from, &ByteLink::openFinished, this, [this, from](bool ok) {
        if (from != m_link || !m_opening)
            return;
        // The flag falls before the signal, so a slot of openFinished can start a new opening,
        // which setPortOpen refuses while one is pending.
        m_opening = false;
        if (ok)
            opened();
        emit openFinished(ok);
    });
}

bool LinkCommPort::setCommPort(std::int16_t number)
{
    if (portOpen() || m_opening || number < 1 || number > kHighestPortNumber)
        return false;
    m_commPort = number;
    return true;
}

bool LinkCommPort::setSettings(const QString &settings)
{
    LineSettings parsed;
    if (portOpen() || m_opening || !parseSettings(settings, parsed))
        return false;
    // The text is kept as written, and setPortOpen parses it again; the parse above only checks
    // it.
    m_settings = settings;
    return true;
}

bool LinkCommPort::setPortOpen(bool open)
{
    const CallGuard guard(m_callDepth);
    if (!open) {
        close();
        return true;
    }
    if (portOpen() || m_opening)
        return false;
    m_noLink = {};
    m_link = linkForOpening(m_noLink);
    if (!m_link)
        return false;
    LineSettings line;
    // The result needs no check: m_settings is the default or has passed this same parse in
    // setSettings.
    parseSettings(m_settings, line);
    switch (m_link->open(m_commPort, line)) {
    case ByteLink::Opening::Open:
        opened();
        return portOpen();
    case ByteLink::Opening::Pending:
        m_opening = true;
        return true;
    case ByteLink::Opening::Failed:
        break;
    }
    return false;
}

void LinkCommPort::opened()
{
    ++m_openings;
    m_buffer.clear();
    awaitThreshold();
}

bool LinkCommPort::portOpen() const
{
    return m_link && m_link->isOpen();
}

OpenFailure LinkCommPort::openFailure() const
{
    return m_link ? m_link->failure() : m_noLink;
}

QString LinkCommPort::lineName() const
{
    return m_link ? m_link->name() : QString();
}

bool LinkCommPort::setInputMode(std::int16_t mode)
{
    return ReceiveBuffer::acceptsInputMode(mode);
}

bool LinkCommPort::setInputLen(std::int16_t length)
{
    return m_buffer.setInputLen(length);
}

bool LinkCommPort::setInBufferCount(std::int16_t count)
{
    const CallGuard guard(m_callDepth);
    if (!ReceiveBuffer::acceptsDiscard(count))
        return false;
    m_buffer.clear();
    // A vanished device may fail the discard and be closed by it; nothing is left to read then.
    if (portOpen())
        m_link->discardInput();
    awaitThreshold();
    return true;
}

bool LinkCommPort::setOutBufferCount(std::int16_t count)
{
    const CallGuard guard(m_callDepth);
    if (!ReceiveBuffer::acceptsDiscard(count))
        return false;
    if (portOpen())
        m_link->discardOutput();
    return true;
}

bool LinkCommPort::setSThreshold(std::int16_t count)
{
    return ReceiveBuffer::acceptsSThreshold(count);
}

bool LinkCommPort::setRThreshold(std::int16_t count)
{
    if (!m_buffer.setRThreshold(count))
        return false;
    awaitThreshold();
    return true;
}

bool LinkCommPort::output(const QByteArray &bytes)
{
    const CallGuard guard(m_callDepth);
    if (!portOpen())
        return false;
    if (bytes.isEmpty())
        return true;
    // The port is asked again, so a line that closed during the write counts as a failed write.
    return m_link->write(bytes) && portOpen();
}

QByteArray LinkCommPort::input()
{
    QByteArray taken = m_buffer.take();
    awaitThreshold();
    return taken;
}

void LinkCommPort::arrived(const QByteArray &bytes)
{
    const auto arrival = m_buffer.keep(bytes);
    // Inside a caller's property method the bytes only wait: it is discarding them, or the line is closing.
    if (m_callDepth == 0) {
        // Both flags were settled before either event, so Receive still follows when the handler
        // of the overrun has already taken the bytes.
        if (arrival.overrun)
            raise(ReceiveOverrun);
        if (arrival.receive)
            raise(Receive);
    }
    awaitThreshold();
}

void LinkCommPort::awaitThreshold()
{
    if (!portOpen())
        return;
    // With a threshold of 8 and 3 bytes buffered, the link waits for 5 more; with 8 or more
    // buffered it waits for 1.
    const std::int16_t threshold = m_buffer.rThreshold();
    // No threshold: every byte, as the buffer must hold them.
    m_link->awaitBytes(threshold >= 1 && m_buffer.size() < threshold ? threshold - m_buffer.size() : 1);
}

void LinkCommPort::lost()
{
    // The link closed itself; the window hears of it once, never in the middle of its own handler.
    m_buffer.clear();
    if (m_callDepth > 0)
        QTimer::singleShot(0, this, [this, lostOpening = m_openings] {
            if (lostOpening == m_openings && !portOpen())
                raise(PortLost);
        });
    else
        raise(PortLost);
}

void LinkCommPort::raise(Event event)
{
    // Set before the signal, because a handler of OnComm reads commEvent() to learn what happened.
    m_event = event;
    emit OnComm();
}

void LinkCommPort::close()
{
    // Cleared before the link closes, so an openFinished it sends while closing is dropped. The
    // buffer is emptied last, which also discards bytes that arrive during the closing.
    m_opening = false;
    if (m_link)
        m_link->close();
    m_buffer.clear();
}
