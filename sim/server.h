#pragma once

#include "board.h"
#include "faults.h"
#include "line.h"
#include "monitor_link.h"
#include "options.h"
#include "rng.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// Monotonic clock in seconds, the time base of the log.
double monotonicNow();

// Runs the board on its line until stop becomes non-zero: frames the requests, lets the board answer,
// applies the line's timing and faults, plugs and unplugs, and writes the log to stdout.
//
// The boards on the line: one, a series of which one at a time is plugged (--boards), or a bus of several
// that all hear every request (--bus). A board answers only a request that came at its own rate; when two
// answer at once the wire carries neither answer but their collision.
//
// The log, one line an event, "SECONDS WHAT [BYTES] [: NOTE]", SECONDS on the monotonic clock:
//   plug PATH [: board K INFO]  the line is there (again); in a series, with the board now on it
//   unplug [: NOTE]         the line has vanished; "no more boards" after the last of a series
//   control : COMMAND       a line read from the control FIFO
//   rx BYTES : VERDICT      a request, complete; ok, other-station, no-answer (broadcast), bad-crc, or
//                           wrong-rate=RATE when no board runs at the rate the line is set to
//   tx BYTES : FAULTS       bytes sent, stamped when the first went out and logged once all are out;
//                           FAULTS "-" or corrupt=BYTE.BIT, truncate=KEPT, garbage=COUNT, late, and
//                           collision=BOARDS, noise (an answer to a request at a wrong rate), rate=NEW
//   hold BYTES : FAULTS     an answer kept back until the next request (late)
//   drop BYTES : drop       an answer never sent
//   echo BYTES              bytes of the master that the adapter's local echo gave back (--echo)
//   connect : PEER, turned-away : PEER, disconnect : WHY   a gateway's client (--tcp, --modbus-tcp)
//   rx BYTES : bad-header   a Modbus TCP request whose header cannot be read; the stream is dropped
//   noise BYTES             noise bytes on the idle line after an exchange (--noise-between)
//   gateway BYTES : WHY     the Modbus TCP gateway's own exception (unit, function, code) for a request no
//                           board answered: absent=CODE, or lost=CODE for an answer dropped on its line
class Server {
public:
    explicit Server(const Options &options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Plugs the line and prints its path as the first line of output; then serves until stop is set.
    void run(const volatile std::sig_atomic_t &stop);

private:
    struct Answer {
        std::vector<std::uint8_t> wire;
        std::string note;
        // Modbus TCP: the request it answers, to put the answer back under its header.
        std::uint16_t transactionId = 0;
        std::uint8_t unit = 0;
        std::uint8_t function = 0;
    };

    void plug(double now, bool first); // the first plug also prints the path, the first line of output
    void unplug(double now, const std::string &note = "");
    void nextSet(double now); // the present boards go for good; the next ones arrive, if any
    void makeBoards();
    void openControl();
    void closeControl();
    void readControl(double now);
    void command(const std::string &line, double now);
    void receive(double now);
    void takeFrames(double now);
    void takeMbapFrames(double now);
    void acceptClient(double now);
    void clientGone(double now, const std::string &note);
    bool closeAfterRequest(); // --close-after: true when the connection was closed
    std::vector<std::uint8_t> gatewayAnswer(const Answer &answer, const char *what) const;
    void process(std::vector<std::uint8_t> frame, double complete);
    void releaseHeld(double complete);
    void send(const Answer &answer, const char *what = "tx");
    // --absent-exception: the Modbus TCP gateway's own exception, for a request no board answered.
    void gatewayRefusal(double ready, const std::string &why);
    void noiseAfterExchange();
    // The answer as --spoil-answers spoils it, if it is one of those numbered there.
    void spoil(std::span<const std::uint8_t> request, FaultedAnswer &faulted) const;
    void sleepUntil(double when) const;
    double byteTime() const;
    double silence() const;  // the gap that ends a frame
    double frameEnd() const; // when the bytes waiting are a whole frame, by the silence after them
    void log(double at, const std::string &what, std::span<const std::uint8_t> bytes, const std::string &note);

    const volatile std::sig_atomic_t *m_stop = nullptr;
    Options m_options;
    std::vector<std::vector<BoardSpec>> m_sets;
    std::size_t m_set = 0;
    int m_boardsMade = 0;
    std::vector<std::unique_ptr<Board>> m_boards; // those on the line while it is plugged
    bool m_swapping = false;                      // between one board of a series and the next
    Line m_line;
    int m_rate = 9600; // the line's rate when its last bytes arrived
    int m_controlFd = -1;
    int m_controlKeepOpen = -1; // our own writer, so the FIFO never reads as ended between senders
    bool m_madeControl = false;
    std::string m_controlText;
    FaultSchedule m_schedule;
    long m_answersGiven = 0; // for --drop-answers
    Rng m_faultRng;
    FaultSchedule m_noiseSchedule; // only its first kind is used: noise on the idle line after an exchange
    std::unique_ptr<MonitorLink> m_monitor;

    double m_phaseStart = 0; // when the line was last plugged or unplugged
    std::vector<std::uint8_t> m_pending;
    double m_firstByteAt = 0;
    double m_lastByteAt = 0;
    double m_lineFreeAt = 0;      // when the last byte we sent has left, paced
    std::optional<Answer> m_held; // a late answer waiting for the next request
    Answer m_asked;               // Modbus TCP: the header of the request being answered
    int m_requestsOnConnection = 0;
};

} // namespace sim
