/*
 * Runs the read loop of one bus: run() opens the line, waits for the schedule's next deadline and
 * the line's silence, reads one board and posts the outcome to the store. An exchange passes
 * through readResultOf and, when good, readingOf to become part of a report. The store is changed
 * here only by closures queued to its own thread; m_stopping and m_wake carry a stop into the
 * loop's waits. askInformation() has to come before start(), since run() takes the flag over once,
 * at its beginning.
 */
#include "serve/bus_worker.h"

#include "config/device_info.h"
#include "modbus/board_map.h"
#include "reading/register_decoding.h"
#include "serve/bus_schedule.h"

#include <QMetaObject>

#include <algorithm>
#include <string_view>
#include <vector>

namespace serve {

namespace {

using Clock = std::chrono::steady_clock;

// The value of the register of that name, by the board map's own decoding.
double valueOf(const std::vector<std::uint16_t> &registers, std::string_view name)
{
    // The board map must hold the name, and registers must reach its number; readingOf compares
    // the length with kValueRows before it calls this.
    const board::Register &reg = *board::registerNamed(name);
    return reading::registerValue(reg, registers[reg.number]);
}

} // namespace

ReadResult readResultOf(const session::Exchange &exchange)
{
    using session::Failure;
    switch (exchange.failure) {
    case Failure::None:
        return ReadResult::Ok;
    case Failure::Timeout:
        return ReadResult::Timeout;
    case Failure::BadCrc:
        return ReadResult::Crc;
    case Failure::ShortAnswer:
        return ReadResult::Cut;
    case Failure::Exception:
        return ReadResult::Exception;
    case Failure::AdapterEcho:
    case Failure::EchoMissing:
        return ReadResult::Echo;
    case Failure::WrongStation:
    case Failure::WrongFunction:
    case Failure::Mismatch:
        return ReadResult::Foreign;
    case Failure::PortLost:
        return ReadResult::LineLost;
    }
    // Reached only by a value outside the enumerators above. There is no default label, so a
    // compiler that checks switches can point here when Failure gains a value.
    return ReadResult::Timeout;
}

Reading readingOf(const session::Exchange &exchange, std::chrono::system_clock::time_point takenAt)
{
    Reading reading;
    reading.takenAt = takenAt;
    const std::vector<std::uint16_t> registers = reading::registersOf(exchange.answer);
    // The smaller of the two sizes is copied: a short answer leaves the rest as Reading made it,
    // and a long one does not write past the end.
    std::copy_n(registers.begin(), std::min(registers.size(), reading.registers.size()), reading.registers.begin());
    if (registers.size() < board::kValueRows)
        return reading; // not an answer to the full read; readBoard never hands one over
    reading.temperatureC = valueOf(registers, "temperature");
    reading.humidityPercent = valueOf(registers, "humidity");
    // A state of bits, not a quantity: the register as it reads.
    reading.alarm = registers[board::registerNamed("alarm")->number];
    Parameters parameters;
    for (std::size_t row = 0; row < kParameters; ++row) {
        const board::Register &reg = *board::parameterAt(static_cast<int>(row));
        // Two numberings meet here: row is the place among the parameters, reg.number the place in
        // the answer.
        parameters.values[row] = reading::registerValue(reg, registers[reg.number]);
    }
    reading.parameters = parameters;
    return reading;
}

// The store's generation is taken here, so a worker has to be made after the store's reset for its
// configuration; with an older generation post() would drop each of its changes.
BusWorker::BusWorker(std::size_t busIndex, BusConfig bus, int periodMs, std::size_t firstBoard, BoardStore &store,
                     BusLineFactory lineFactory, LogSink log)
    : m_busIndex(busIndex), m_bus(std::move(bus)), m_periodMs(periodMs), m_firstBoard(firstBoard), m_store(store),
      m_generation(store.generation()), m_lineFactory(std::move(lineFactory)), m_log(std::move(log))
{
}

// run() uses the members, so they must outlive it. The wait can last as long as the request that
// is on the line.
BusWorker::~BusWorker()
{
    stop();
    wait();
}

void BusWorker::stop()
{
    {
        // The flag is atomic, yet set under the mutex: otherwise the worker could have tested it
        // and not be asleep yet, and the wake-up would be lost until its deadline.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

bool BusWorker::waitUntil(Clock::time_point until)
{
    std::unique_lock lock(m_mutex);
    // The predicate handles a stop asked for before the wait and wake-ups without a cause; a time
    // already past returns at once.
    m_wake.wait_until(lock, until, [this] { return m_stopping.load(); });
    return !m_stopping;
}

// Queues the change for the store's thread and returns without waiting. The closure holds the
// store's pointer, the generation and the change, not the worker, so it may still run when the
// worker is gone.
void BusWorker::post(std::function<void(BoardStore &)> change)
{
    // Still queued when the store was reset for another configuration: it is not about the boards held now.
    QMetaObject::invokeMethod(
        &m_store,
        [store = &m_store, generation = m_generation, change = std::move(change)] {
            if (store->generation() == generation)
                change(*store);
        },
        Qt::QueuedConnection);
}

void BusWorker::run()
{
    // The constructor runs on the creating thread and run() on the new one, so the line is made
    // here to belong to the thread that uses it.
    std::unique_ptr<BusLine> line = m_lineFactory(m_bus);
    BusSchedule schedule(m_bus.boards.size(), std::chrono::milliseconds(m_periodMs), Clock::now());
    const std::string busName = "bus " + m_bus.name + " (" + m_bus.port + ")";
    const std::size_t busIndex = m_busIndex;
    bool open = false;
    bool lostBefore = false; // the line was open once, or its opening was reported failed
    std::string lastOpenFailure;
    Clock::time_point lastEnd = Clock::now();
    // All true when information is not wanted, so that the one test after a good read covers both
    // cases.
    std::vector<bool> informationAsked(m_bus.boards.size(), !m_askInformation);
    const auto silence =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(line->silenceSeconds()));

    while (!m_stopping) {
        if (!open) {
            std::string reason;
            if (!line->open(reason)) {
                // Said once until the reason changes, not at every try.
                if (reason != lastOpenFailure) {
                    std::string said = busName;
                    said += ": cannot open the line: ";
                    said += reason;
                    m_log(said);
                }
                lastOpenFailure = reason;
                lostBefore = true;
                if (!waitUntil(Clock::now() + schedule.reopenBackOff()))
                    break;
                continue;
            }
            open = true;
            lastOpenFailure.clear();
            if (lostBefore)
                m_log(busName + ": line back");
            // Also on the first opening: deadlines count from now, not from the thread's start,
            // and the waits for reopening begin small again.
            schedule.lineBack(Clock::now());
            lastEnd = Clock::now();
            post([busIndex](BoardStore &store) { store.setLineOpen(busIndex, true); });
        }

        const BusSchedule::Next next = schedule.next();
        // The later of the two holds. If the deadline is past, the last exchange ended 1 ms ago
        // and the silence is 4 ms, the wait is 3 ms.
        if (!waitUntil(std::max(next.at, lastEnd + silence)))
            break;
        const BoardConfig &board = m_bus.boards[next.board];
        const Clock::time_point started = Clock::now();
        const session::Exchange exchange = line->readBoard(static_cast<std::uint8_t>(board.station));
        const Clock::time_point ended = Clock::now();
        lastEnd = ended;

        ReadReport report;
        report.board = m_firstBoard + next.board;
        report.result = readResultOf(exchange);
        report.exceptionCode = exchange.exceptionCode;
        report.answerSeconds = exchange.seconds;
        if (report.result == ReadResult::Ok)
            report.reading = readingOf(exchange, std::chrono::system_clock::now());
        const BusSchedule::Outcome outcome =
            schedule.record(next.board, report.result == ReadResult::Ok, started, ended);
        // After a single failure the schedule still has an up board as up, but a lost line takes
        // it down at once.
        report.up = outcome.up && report.result != ReadResult::LineLost;
        report.missedPeriods = outcome.missedPeriods;
        report.achievedPeriodSeconds = outcome.achievedPeriodSeconds;
        post([report](BoardStore &store) { store.apply(report); });

        // Leaves before the board's own log line: the one line about the bus stands for its
        // boards.
        if (report.result == ReadResult::LineLost) {
            m_log(busName + ": line lost; its boards are down until it is back");
            line->close();
            open = false;
            lostBefore = true;
            post([busIndex](BoardStore &store) { store.setLineOpen(busIndex, false); });
            if (!waitUntil(Clock::now() + schedule.reopenBackOff()))
                break;
            continue;
        }
        if (report.result == ReadResult::Ok && !informationAsked[next.board]) {
            // Once: a board that does not answer it is still read, and shown without a model.
            informationAsked[next.board] = true;
            // The request follows straight after an answer, so it needs the line's silence like
            // any other.
            if (!waitUntil(lastEnd + silence))
                break;
            const session::Exchange information = line->readInformation(static_cast<std::uint8_t>(board.station));
            // Moved on here too, or the next board's silence would count from the read before this
            // request.
            lastEnd = Clock::now();
            if (information.ok())
                if (auto text = config::deviceInfoText(information.answer))
                    post(
                        [index = report.board, text = *text](BoardStore &store) { store.setInformation(index, text); });
        }
        if (outcome.changed)
            m_log(busName + " station " + std::to_string(board.station) + " '" + board.name + "': " +
                  (outcome.up ? std::string("up") : "down (" + std::string(readResultName(report.result)) + ")"));
    }
    // The loop can end with the line open or already closed after a loss.
    if (open)
        line->close();
}

} // namespace serve
