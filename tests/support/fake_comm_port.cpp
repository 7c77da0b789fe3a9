/*
 * Plays a serial line for tests. Each property call on FakeCommPort is logged as text and then
 * handed to LinkCommPort, which works on FakeLink as its line. FakeLink reads the test's switches
 * from the port and leaves there the bytes written and the settings it opened with.
 */
#include "support/fake_comm_port.h"

#include "support/frames.h"

ByteLink::Opening FakeLink::open(std::int16_t portNumber, const CommPort::LineSettings &)
{
    // This comes before the slow case, so an unavailable port fails at once even with slowOpenings
    // set; a slow failure comes from finishOpening(false).
    if (m_port.unavailablePorts.contains(portNumber)) {
        m_failure = m_port.unavailableBecause;
        return Opening::Failed;
    }
    m_failure = {};
    if (m_port.slowOpenings) {
        m_opening = true;
        return Opening::Pending;
    }
    m_open = true;
    m_port.openedWith = QStringLiteral("%1:%2").arg(m_port.commPort()).arg(m_port.settings());
    return Opening::Open;
}

void FakeLink::close()
{
    // Clearing m_opening as well makes a finishOpening after the close do nothing and emit
    // nothing.
    m_open = false;
    m_opening = false;
}

bool FakeLink::write(const QByteArray &bytes)
{
    // A failed write adds nothing to written, although output() has logged its line before handing
    // the bytes on.
    if (m_port.failWrites)
        return false;
    m_port.written << bytes;
    return true;
}

void FakeLink::finishOpening(bool opened)
{
    if (!m_opening)
        return;
    m_opening = false;
    m_open = opened;
    if (opened)
        m_port.openedWith = QStringLiteral("%1:%2").arg(m_port.commPort()).arg(m_port.settings());
    else
        m_failure = m_port.unavailableBecause;
    // Emitted last, so that a slot asking isOpen() or failure() sees the outcome.
    emit openFinished(opened);
}

void FakeLink::lose()
{
    m_open = false;
    emit lost();
}

FakeCommPort::FakeCommPort(QObject *parent) : LinkCommPort(parent)
{
    // The line is a member, built after the base class, so it can be handed over only here.
    adopt(m_line);
}

void FakeCommPort::receive(const QByteArray &bytes)
{
    emit m_line.bytesArrived(bytes);
}

bool FakeCommPort::setCommPort(std::int16_t number)
{
    // Logged before the check, so refused calls show in the log too. With highestPortNumber at 4,
    // number 5 is logged and refused without reaching the base.
    log << QStringLiteral("CommPort=%1").arg(number);
    return number <= highestPortNumber && LinkCommPort::setCommPort(number);
}

bool FakeCommPort::setSettings(const QString &settings)
{
    log << QStringLiteral("Settings=%1").arg(settings);
    return LinkCommPort::setSettings(settings);
}

bool FakeCommPort::setPortOpen(bool open)
{
    log << QStringLiteral("PortOpen=%1").arg(open ? "True" : "False");
    return LinkCommPort::setPortOpen(open);
}

bool FakeCommPort::setInputMode(std::int16_t mode)
{
    log << QStringLiteral("InputMode=%1").arg(mode);
    return LinkCommPort::setInputMode(mode);
}

bool FakeCommPort::setInputLen(std::int16_t length)
{
    log << QStringLiteral("InputLen=%1").arg(length);
    return LinkCommPort::setInputLen(length);
}

bool FakeCommPort::setInBufferCount(std::int16_t count)
{
    log << QStringLiteral("InBufferCount=%1").arg(count);
    return LinkCommPort::setInBufferCount(count);
}

bool FakeCommPort::setOutBufferCount(std::int16_t count)
{
    log << QStringLiteral("OutBufferCount=%1").arg(count);
    return LinkCommPort::setOutBufferCount(count);
}

bool FakeCommPort::setSThreshold(std::int16_t count)
{
    log << QStringLiteral("SThreshold=%1").arg(count);
    return LinkCommPort::setSThreshold(count);
}

bool FakeCommPort::setRThreshold(std::int16_t count)
{
    log << QStringLiteral("RThreshold=%1").arg(count);
    return LinkCommPort::setRThreshold(count);
}

bool FakeCommPort::output(const QByteArray &bytes)
{
    log << QStringLiteral("Output=%1").arg(hexOf(bytes));
    return LinkCommPort::output(bytes);
}

QByteArray FakeCommPort::input()
{
    log << QStringLiteral("Input");
    return LinkCommPort::input();
}
