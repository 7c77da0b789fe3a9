#pragma once

// Listening to a line that another master drives: the bytes cut into frames by the line's silences, and the
// frames paired into exchanges of a request and its answer. Nothing here sends; times are seconds on the
// caller's clock.

#include "modbus/reply_check.h"
#include "modbus/request_frame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace modbus {

// The bytes between two silences of the line, or cut where a frame the bytes announce is complete.
struct LineFrame {
    std::vector<std::uint8_t> bytes;
    double start = 0; // when its first byte began
    double end = 0;   // when its last byte had arrived
    bool crcValid() const;
};

// Cuts the bytes of a line into frames. A frame ends at a silence of 3.5 characters (never under 1.75 ms),
// and at once when the bytes so far are a whole frame of a length their header announces (a request of
// eight bytes, a read answer by its byte count, an exception's five) with a right CRC: two frames only two
// characters apart are still two. A frame shorter than its header announces is given the wire time of its
// missing bytes (up to the longest length announced) on top of the silence before it ends cut, and a frame
// that ends broken is joined to the bytes after it as soon as the two together are a whole frame: a listener
// woken late, or a line stalled within a frame, does not halve a frame nor join its end to the next one.
// A frame broken up more than once waits in its pieces for the rest. Bytes after a silence within such a
// wait that make a whole frame of their own are that frame, and what came before them ends broken: noise
// that happens to announce a length does not swallow the request after it.
class FrameSplitter {
public:
    explicit FrameSplitter(int baud);

    // Bytes taken from the line at `at`: they came one after the other, the last one by `at`.
    void feed(std::span<const std::uint8_t> bytes, double at);
    // Nothing more came by `now`: a frame whose silence is over ends.
    void idle(double now);
    // Ends the frame in progress, whatever its silence (the listening stops).
    void flush();
    // When idle() must be called for the frame in progress to end on time; nothing when none is.
    std::optional<double> deadline() const;
    // The bytes of the frame in progress (empty between frames).
    const std::vector<std::uint8_t> &inProgress() const { return m_current.bytes; }
    // The frames ended so far, oldest first; they are handed over once.
    std::vector<LineFrame> take();

    double byteSeconds() const { return m_byte; }
    double silenceSeconds() const { return m_silence; }

private:
    void end();
    void release();
    double waitFor(const LineFrame &frame) const; // silence that ends the frame
    double wait() const;                          // the same for the frame in progress
    bool completesHeld() const;                   // the held frame and the one in progress make a whole frame
    void splitAtSilence();                        // the bytes since m_splitAt are a frame of their own

    double m_byte = 0;
    double m_silence = 0;
    double m_lastEnd = 0; // when the last byte fed had arrived
    LineFrame m_current;
    // Where a silence fell within the frame in progress that its announced length bridged, and the times
    // either side of it.
    std::optional<std::size_t> m_splitAt;
    double m_splitStart = 0;
    double m_splitPrefixEnd = 0;
    // A frame that ended by silence and failed its CRC waits a little: when the bytes after it complete it
    // to a frame, the silence was the listener's and not the line's.
    std::optional<LineFrame> m_held;
    double m_heldUntil = 0;
    std::vector<LineFrame> m_done;
};

// The lengths a frame starting with these bytes may have, as its function and count announce: for a request
// and for an answer. Empty while the bytes cannot tell yet.
std::vector<std::size_t> announcedLengths(std::span<const std::uint8_t> bytes);

// Whether an intact frame has the shape of a request: eight bytes of function 1 to 6 or 38, or a write of
// several registers or coils with its own byte count.
bool looksLikeRequest(std::span<const std::uint8_t> frame);

// What the pairing makes of one request and what followed it.
struct BusExchange {
    std::optional<LineFrame> request;
    std::optional<LineFrame> answer;     // the first answer (or the frame taken for it, CRC wrong)
    std::vector<LineFrame> extraAnswers; // further intact answers to the same request
    ReplyVerdict verdict;                // of the answer against the request, when both are there
    bool badCrc = false;                 // the frame of this line fails its CRC
    bool noRequest = false;              // an intact answer that answers no request heard
    bool noAnswer = false;               // the request got nothing before the next one or the window's end
    bool twoAnswers = false;             // more than one answer to one request

    // From the end of the request to the start of the answer.
    std::optional<double> turnaround() const;
    // The station the request went to, else the one the frame names; nothing for a frame too short.
    std::optional<std::uint8_t> station() const;
    // A line of the bus that needs a look: any flag, an answer other than intact, an exception.
    bool failed() const;
    double start() const;
};

// Pairs frames into exchanges. An exchange stays open for a second answer until the next request, or until
// the line has carried nothing for `windowSeconds` after its last frame.
class ExchangePairer {
public:
    explicit ExchangePairer(double windowSeconds) : m_window(windowSeconds) {}

    void frame(const LineFrame &frame);
    // The time is `now`: an open exchange whose window has passed is closed.
    void idle(double now);
    // Closes what is open (the listening stops).
    void flush();
    // When idle() must be called for the open exchange to close on time.
    std::optional<double> deadline() const;
    // Exchanges closed so far, in the order of their first frame; handed over once.
    std::vector<BusExchange> take();

private:
    void open(const LineFrame &request);
    void close();
    void stray(const LineFrame &frame);

    double m_window;
    std::optional<BusExchange> m_open;
    std::vector<BusExchange> m_strays; // frames while m_open is open that belong to no request of it
    double m_lastFrameEnd = 0;
    std::vector<BusExchange> m_done;
};

} // namespace modbus
