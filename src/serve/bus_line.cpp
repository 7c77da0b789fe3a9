/*
 * Puts a session::Line behind the BusLine interface: the bus's configuration becomes line settings
 * once, at construction, and each read builds one Modbus request and hands it to the line's
 * exchange.
 */
#include "serve/bus_line.h"

#include "session/line.h"

namespace serve {

namespace {

class SessionBusLine final : public BusLine {
public:
    explicit SessionBusLine(const BusConfig &bus) : m_line(settingsOf(bus)) {}

    // A line already open is left as it is: the port is not reopened and reason stays untouched.
    bool open(std::string &reason) override { return m_line.isOpen() || m_line.reopen(reason); }
    void close() override { m_line.close(); }
    session::Exchange readBoard(std::uint8_t station) override
    {
        return m_line.exchange(modbus::fullReadRequest(station));
    }
    session::Exchange readInformation(std::uint8_t station) override
    {
        return m_line.exchange(modbus::deviceInfoRequest(station));
    }
    double silenceSeconds() const override { return m_line.silenceSeconds(); }
    std::string name() const override { return m_line.name(); }

private:
    static session::LineSettings settingsOf(const BusConfig &bus)
    {
        session::LineSettings settings;
        settings.port = QString::fromStdString(bus.port);
        settings.baud = bus.baud;
        settings.timeoutMs = bus.timeoutMs;
        settings.adapterEcho = bus.echo;
        // BusSchedule counts failures and sets the next try; repeats in here would hide failures
        // from it.
        settings.retries = 0;
        return settings;
    }

    session::Line m_line;
};

} // namespace

BusLineFactory sessionLines()
{
    return [](const BusConfig &bus) { return std::make_unique<SessionBusLine>(bus); };
}

} // namespace serve
