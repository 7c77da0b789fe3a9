#pragma once

#include "ctl/session.h"
#include "modbus/bus_listener.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

// ht4730ctl monitor: listens to a line that another master drives, sending nothing, and prints one line per
// exchange with what was asked, what came back decoded, the turnaround and the flags.
int commandMonitor(Session &session, const CommandOptions &options);

// What one exchange on the bus was, in words: "read 0..9", "write temp-high 35.50", "address read",
// "address set 5", "info", "function 4".
std::string requestText(const std::vector<std::uint8_t> &request);
// The answer decoded against its request: values with units, "echo", the station, the information, the
// exception by name; the bytes in hex where there is nothing to decode.
std::string answerText(const modbus::BusExchange &exchange);
// The flags of an exchange: bad-crc, no-request, no-answer, two-answers.
std::vector<std::string> exchangeFlags(const modbus::BusExchange &exchange);

// Counts per station for the summary at the end.
class MonitorTally {
public:
    void add(const modbus::BusExchange &exchange);
    long exchanges() const { return m_exchanges; }
    long errors() const { return m_errors; }
    // One line per station: exchanges, errors, turnaround p50 and p99; then the frames of no station.
    std::vector<std::string> summary() const;

private:
    struct Station {
        long exchanges = 0;
        long errors = 0;
        std::vector<double> turnarounds; // seconds
    };
    std::map<int, Station> m_stations;
    long m_unplaced = 0; // frames that name no station: noise, broken frames without request
    long m_exchanges = 0;
    long m_errors = 0;
};

} // namespace ctl
