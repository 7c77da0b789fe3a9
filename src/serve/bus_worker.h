#pragma once

// One bus's worker: its own thread, which owns the bus's line and reads the bus's boards on the bus's
// schedule, one request on the line at a time with the line's silence before each, and hands every read to
// the store on the main thread. A line that goes away takes the bus's boards down and is opened again with a
// back-off; the other buses' workers never notice.
//
// It writes a log line only when something changes: a board up or down, the line lost or back.

#include "serve/board_state.h"
#include "serve/bus_line.h"
#include "serve/config.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace serve {

using LogSink = std::function<void(const std::string &line)>;

class BusWorker : public QThread {
    Q_OBJECT

public:
    // `firstBoard`: the index of the bus's first board in the store, as reset for this configuration; reports
    // still queued when the store is reset again are let go, not taken for the new boards.
    BusWorker(std::size_t busIndex, BusConfig bus, int periodMs, std::size_t firstBoard, BoardStore &store,
              BusLineFactory lineFactory, LogSink log);
    ~BusWorker() override;

    // Before start(): after each board's first good read, ask once for its device information (for a publisher
    // that shows the board's model and firmware).
    void askInformation(bool ask) { m_askInformation = ask; }

    // Asks the worker to end: at once while it waits, after the request on the line otherwise. wait() after.
    void stop();

protected:
    void run() override;

private:
    // Waits until `until` or until asked to stop; false when asked.
    bool waitUntil(std::chrono::steady_clock::time_point until);
    void post(std::function<void(BoardStore &)> change);

    std::size_t m_busIndex;
    BusConfig m_bus;
    int m_periodMs;
    std::size_t m_firstBoard;
    BoardStore &m_store;
    std::uint64_t m_generation;
    BusLineFactory m_lineFactory;
    LogSink m_log;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stopping{false};
    bool m_askInformation = false;
};

// What a failed exchange comes to in the service's classes.
ReadResult readResultOf(const session::Exchange &exchange);

// The reading in an intact answer to the read of the ten registers.
Reading readingOf(const session::Exchange &exchange, std::chrono::system_clock::time_point takenAt);

} // namespace serve
