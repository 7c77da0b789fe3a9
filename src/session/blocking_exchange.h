#pragma once

// One request out and its answer in, waiting for it: the exchange of a program without a window (the
// command line), written once over the serial component.
//
// Before a request goes out, whatever waits on the line is discarded. The answer ends when it reaches the
// length of the whole answer to the request, or the five bytes of an exception, or when it stops: 3.5
// characters of silence past the time the missing bytes would take on the wire. The port wakes the loop for
// the first bytes and then once for the rest, not once a byte. What the system still holds is taken before
// an answer is judged, so a cut answer is judged (and reported) on every byte that came.
//
// A request that timed out may still be answered late. After a timeout the line is listened to for at least
// the turnaround margin before a retry (and before the port is given up), and an answer that comes then is
// let go. A board answers in order, so a later late
// answer comes while the next request is out, ahead of that request's own answer: one that fits the owed
// request and not this one is let go as well. Where the two would look exactly alike (the same read asked
// again, whose late answer would carry older values), a short read of another length goes first and takes
// the late answer off the line. So a late answer is never taken for a later request.
//
// An adapter that echoes each request puts the request's own eight bytes on the line ahead of the answer.
// With `adapterEcho` the echo must come and is skipped; without it, an answer that begins with the request's
// own bytes is refused as the adapter's echo.
//
// Each request goes out through the board session's send steps, and every take is judged by the session
// against it. The loop runs the port's events while it waits: it is for a program whose thread does nothing else, never
// for the window's.

#include "modbus/request_frame.h"
#include "session/line_settings.h"

#include <cstdint>
#include <optional>
#include <vector>

class CommPort;

namespace session {

enum class Failure {
    None,
    Timeout,      // nothing, or nothing complete, arrived in time
    BadCrc,       // the answer's CRC does not match its bytes
    Exception,    // the board refused the request with a Modbus exception
    WrongStation, // an intact answer from another station
    WrongFunction,
    ShortAnswer, // the line fell silent before the answer was complete
    Mismatch,    // intact, but not the answer to this request (wrong byte count, another register echoed)
    PortLost,    // the device went away
    AdapterEcho, // the answer began with the request's own bytes: the adapter echoes what it sends
    EchoMissing, // an echo was expected, and the line began with other bytes
};

// An attempt that failed and was made again: how it failed.
struct RepeatedAttempt {
    Failure failure = Failure::None;
    std::uint8_t exceptionCode = 0;
};

struct Exchange {
    Failure failure = Failure::None;
    std::vector<std::uint8_t> request;
    // The bytes taken for the last attempt, whether good or not; the adapter's echo and late answers to earlier
    // requests are not among them.
    std::vector<std::uint8_t> answer;
    // What came in the same piece after the last attempt's answer had ended.
    std::vector<std::uint8_t> pastTheAnswer;
    std::uint8_t exceptionCode = 0;
    int attempts = 0;
    std::vector<RepeatedAttempt> repeated; // every attempt before the last, in order
    int timeoutMs = 0;                     // the time the last attempt allowed for its answer
    bool echoCame = false;                 // the last attempt's request came back from the adapter
    int lateAnswersLetGo = 0;              // answers to earlier requests that came during this exchange
    double seconds = 0;                    // from the first request written to the end of the last answer
    bool ok() const { return failure == Failure::None; }
};

// Exceptions 0A and 0B are a gateway speaking of its own bus (no path to the unit, no answer from it): no
// board answered there, whatever a board's own refusal would mean.
bool gatewayFoundNoBoard(const Exchange &exchange);

// Whether the board's answer may have been lost or spoilt on the way (nothing, or nothing whole, came; a bad
// CRC; another station's or another request's answer; the adapter's echo; a gateway's word that nothing came):
// asked again it may come, and a write it answered may have taken. The board's own answer is final, an intact
// one or its refusal (asked again, it refuses again), and so is a line that went away. The one judgement of
// whether a request is made again.
bool answerMayBeLost(const Exchange &exchange);

// The time one attempt of the request allows for its answer on a line of those settings.
int attemptTimeoutMs(const LineSettings &settings, const modbus::Payload &request);

class BlockingExchange {
public:
    // Through a gateway the network may hold pieces of an answer back longer than the line's silence:
    // `networkSilenceSeconds` more.
    BlockingExchange(CommPort &port, const LineSettings &settings, double networkSilenceSeconds = 0);

    // Sends the request and takes its answer, made again up to the retries of the settings while the answer may
    // have been lost.
    Exchange run(const modbus::Request &request);
    // Lets go of what the line holds, and of any answer still owed: for a port just opened.
    void discardInput();
    // Listens for the turnaround margin at least if the last request timed out, so that its late answer is
    // not left on the line for the next program to open it; for a port about to be closed.
    void letLateAnswerGo();
    // Listens until the line has been silent (for the turnaround margin at least), and lets go of what came:
    // for a line whose answers and echoes were not told apart, before it is asked again, or to hear whether a
    // second board answered a request that any board answers. Gives what came, a late answer owed aside.
    std::vector<std::uint8_t> letLineFallSilent() { return drain(true); }

    int timeoutFor(const modbus::Payload &request) const;
    double silenceSeconds() const;

private:
    struct Attempt {
        Failure failure = Failure::None;
        std::vector<std::uint8_t> answer;
        std::vector<std::uint8_t> pastTheAnswer;
        std::uint8_t exceptionCode = 0;
        bool echoCame = false;
        int lateAnswersLetGo = 0;
        int timeoutMs = 0;
    };

    Attempt attempt(const modbus::Request &request);
    Attempt once(const modbus::Request &asked);
    // Listens until the line is silent (after a timeout: for the turnaround margin at least), and lets go of
    // what came; gives it, a late answer owed aside.
    std::vector<std::uint8_t> drain(bool afterTimeout);
    // Takes the late answer to the owed request off the front of the bytes, unless it answers the current one
    // as well; how many it took (0 or 1).
    int letGoOfLateAnswer(std::vector<std::uint8_t> &bytes, const modbus::Payload *current);
    std::optional<modbus::Request> syncReadBefore(const modbus::Payload &request) const;

    CommPort &m_port;
    LineSettings m_settings;
    double m_networkSilenceSeconds;
    // The request that timed out last, while its answer may still come.
    std::optional<modbus::Payload> m_owed;
};

} // namespace session
