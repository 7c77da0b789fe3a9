#pragma once

// The boards of the service as last read, held in memory on the service's main thread. The bus workers hand
// each read to the store (queued onto the main thread); the exposition and any other publisher read the store
// and never the bus, so a publisher never waits for a line and two publishers never collide.
//
// Another publisher is told of each new good reading and each change of up or down through the store's
// signals, emitted on the main thread after the store itself is up to date.

#include "modbus/board_map.h"
#include "serve/parameters.h"

#include <QObject>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace serve {

// What one read of a board came to, in the classes the doctor names: an answer taken as values only when
// it is the intact answer to this very request.
enum class ReadResult {
    Ok,
    Timeout,   // nothing, or nothing complete, in time
    Crc,       // the bytes came, their CRC does not match
    Cut,       // the line fell silent before the answer was whole
    Exception, // the board refused the read (by code)
    Echo,      // the adapter's echo where none was expected, or none where one was
    Foreign,   // an intact answer, but from another station or to another request
    LineLost,  // the device went away or the gateway closed the connection
};
inline constexpr std::size_t kReadResults = 8;
// "ok", "timeout", "crc", "cut", "exception", "echo", "foreign", "line_lost": the `result` label.
const char *readResultName(ReadResult result);

// A good reading: all ten registers of one intact answer.
struct Reading {
    double temperatureC = 0;
    double humidityPercent = 0;
    int alarm = 0;                        // the board's alarm state register as it reads
    std::optional<Parameters> parameters; // from the same read as the values
    std::array<std::uint16_t, board::kValueRows> registers{};
    std::chrono::system_clock::time_point takenAt; // wall clock, when the answer was taken
};

// Answer times of the good reads, as a histogram with fixed upper bounds in seconds.
struct AnswerTimes {
    static constexpr std::array<double, 10> kBounds = {0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.3, 0.5, 1.0, 2.5};
    std::array<std::uint64_t, kBounds.size()> counts{}; // cumulative: answers within each bound
    std::uint64_t count = 0;
    double sumSeconds = 0;
    void add(double seconds);
};

struct BoardCounters {
    std::array<std::uint64_t, kReadResults> byResult{};
    std::map<int, std::uint64_t> exceptionsByCode; // the Exception results by their code
    std::uint64_t missedPeriods = 0;               // periods in which the board was due and was not read
    std::uint64_t of(ReadResult result) const { return byResult[static_cast<std::size_t>(result)]; }
};

struct BoardState {
    std::size_t busIndex = 0;
    std::string bus; // the bus's name
    int station = 0;
    std::string name;
    bool up = false;
    // The last good reading, kept while the board is down for the time it was taken; a publisher shows its
    // values only while `up`.
    std::optional<Reading> lastGood;
    // The board's information text ("HT4730K-V21"), when it was asked for and answered.
    std::optional<std::string> information;
    BoardCounters counters;
    AnswerTimes answerTimes;
    double achievedPeriodSeconds = 0; // between the starts of the last two reads; 0 before the second
};

struct BusState {
    std::string name;
    std::string port; // as the configuration names it
    bool lineOpen = false;
};

// What a worker reports after one read of one board.
struct ReadReport {
    std::size_t board = 0; // index into BoardStore::boards()
    ReadResult result = ReadResult::Timeout;
    int exceptionCode = 0;
    double answerSeconds = 0;
    std::optional<Reading> reading;  // set exactly when result is Ok
    bool up = false;                 // the scheduler's judgement after this read
    std::uint64_t missedPeriods = 0; // periods missed since the last report
    double achievedPeriodSeconds = 0;
};

class BoardStore : public QObject {
    Q_OBJECT

public:
    explicit BoardStore(QObject *parent = nullptr);

    // A new set of buses and boards (at start, and after the configuration was read again); every board down.
    void reset(std::vector<BusState> buses, std::vector<BoardState> boards);

    const std::vector<BusState> &buses() const { return m_buses; }
    // Counts the resets: a worker lets go of a report it made for an earlier set of boards.
    std::uint64_t generation() const { return m_generation; }
    const std::vector<BoardState> &boards() const { return m_boards; }

    // On the main thread only.
    void apply(const ReadReport &report);
    // The bus's line opened or went away; its boards are down while it is away.
    void setLineOpen(std::size_t bus, bool open);
    // The board answered the device information; a publisher sees it with the board's next reading.
    void setInformation(std::size_t board, std::string text);

signals:
    void boardsReset();
    void readingTaken(const serve::BoardState &board);
    void upChanged(const serve::BoardState &board);
    void lineChanged(const serve::BusState &bus);

private:
    void setUp(BoardState &board, bool up);

    std::vector<BusState> m_buses;
    std::vector<BoardState> m_boards;
    std::uint64_t m_generation = 0;
};

} // namespace serve
