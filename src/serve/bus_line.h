#pragma once

// The line a bus worker reads its boards on: made, opened and used on the worker's own thread only.

#include "serve/config.h"
#include "session/blocking_exchange.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace serve {

class BusLine {
public:
    virtual ~BusLine() = default;
    // Opens the bus's port; on failure `reason` says why.
    virtual bool open(std::string &reason) = 0;
    // Closes it, letting a late answer go first.
    virtual void close() = 0;
    // The read of the board's ten registers at the station in one request, judged by the board session's one
    // answer rule: only the intact answer to this very request is a success.
    virtual session::Exchange readBoard(std::uint8_t station) = 0;
    // The board's device information (function 38), for a publisher that names the board's model; a line that
    // cannot ask gives a timeout.
    virtual session::Exchange readInformation(std::uint8_t station)
    {
        (void)station;
        session::Exchange none;
        none.failure = session::Failure::Timeout;
        return none;
    }
    // The silence the line needs before a request (3.5 characters, more through a gateway).
    virtual double silenceSeconds() const = 0;
    // The line as a technician recognises it, for the log.
    virtual std::string name() const = 0;
};

using BusLineFactory = std::function<std::unique_ptr<BusLine>(const BusConfig &bus)>;

// The bus's line as every command opens it (session::Line: the port names, the gateway, the timing), with no
// retries: the schedule decides when a board is asked again.
BusLineFactory sessionLines();

} // namespace serve
