#include "support/fake_comm_port.h"

#include "support/frames.h"

void FakeCommPort::receive(const QByteArray &bytes)
{
    // The same bounded buffer as the real component: what does not fit is dropped, and said once.
    const auto arrival = m_buffer.keep(bytes);
    if (arrival.overrun)
        raiseEvent(ReceiveOverrun);
    if (arrival.receive)
        raiseEvent(Receive);
}

void FakeCommPort::raiseEvent(std::int16_t event)
{
    m_event = event;
    emit OnComm();
}

void FakeCommPort::loseDevice()
{
    m_open = false;
    m_buffer.clear();
    raiseEvent(PortLost);
}

bool FakeCommPort::setCommPort(std::int16_t number)
{
    log << QStringLiteral("CommPort=%1").arg(number);
    if (m_open || number < 1 || number > highestPortNumber)
        return false;
    m_commPort = number;
    return true;
}

bool FakeCommPort::setSettings(const QString &settings)
{
    log << QStringLiteral("Settings=%1").arg(settings);
    LineSettings parsed;
    if (m_open || !parseSettings(settings, parsed))
        return false;
    m_settings = settings;
    return true;
}

bool FakeCommPort::setPortOpen(bool open)
{
    log << QStringLiteral("PortOpen=%1").arg(open ? "True" : "False");
    if (!open) {
        m_open = false;
        return true;
    }
    if (m_open)
        return false;
    if (unavailablePorts.contains(m_commPort)) {
        m_failure = unavailableBecause;
        return false;
    }
    m_failure = {};
    m_open = true;
    m_buffer.clear();
    openedWith = QStringLiteral("%1:%2").arg(m_commPort).arg(m_settings);
    return true;
}

bool FakeCommPort::portOpen() const
{
    return m_open;
}

// The setters accept and refuse what the real component does.
bool FakeCommPort::setInputMode(std::int16_t mode)
{
    log << QStringLiteral("InputMode=%1").arg(mode);
    return ReceiveBuffer::acceptsInputMode(mode);
}

bool FakeCommPort::setInputLen(std::int16_t length)
{
    log << QStringLiteral("InputLen=%1").arg(length);
    return m_buffer.setInputLen(length);
}

bool FakeCommPort::setInBufferCount(std::int16_t count)
{
    log << QStringLiteral("InBufferCount=%1").arg(count);
    if (!ReceiveBuffer::acceptsDiscard(count))
        return false;
    m_buffer.clear();
    return true;
}

bool FakeCommPort::setOutBufferCount(std::int16_t count)
{
    log << QStringLiteral("OutBufferCount=%1").arg(count);
    return ReceiveBuffer::acceptsDiscard(count);
}

bool FakeCommPort::setSThreshold(std::int16_t count)
{
    log << QStringLiteral("SThreshold=%1").arg(count);
    return ReceiveBuffer::acceptsSThreshold(count);
}

bool FakeCommPort::setRThreshold(std::int16_t count)
{
    log << QStringLiteral("RThreshold=%1").arg(count);
    return m_buffer.setRThreshold(count);
}

bool FakeCommPort::output(const QByteArray &bytes)
{
    log << QStringLiteral("Output=%1").arg(hexOf(bytes));
    if (!m_open || failWrites)
        return false;
    written << bytes;
    return true;
}

QByteArray FakeCommPort::input()
{
    log << QStringLiteral("Input");
    return m_buffer.take();
}
