#include "server.h"

#include "modbus/crc16.h"
#include "modbus/hex_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

// Length of the request that starts the buffer, from its function code; 0 while it cannot be told yet or
// for functions whose length only the silence after them gives.
std::size_t requestLength(const std::vector<std::uint8_t> &bytes)
{
    if (bytes.size() < 2)
        return 0;
    switch (bytes[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 38:
        return 8;
    case 15:
    case 16:
        return bytes.size() < 7 ? 0 : 9u + bytes[6];
    default:
        return 0;
    }
}

} // namespace

double monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Server::Server(const Options &options)
    : m_options(options), m_board(options), m_line(options.device, options.baud, options.link),
      m_schedule(options.seed, {options.drop, options.corrupt, options.truncate, options.garbage, options.late}),
      m_faultRng(options.seed ^ 0xFA017ull)
{
}

void Server::sleepUntil(double when) const
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(std::floor(when));
    ts.tv_nsec = static_cast<long>((when - std::floor(when)) * 1e9);
    // A signal cuts the wait short once it has asked us to stop, even in a long turnaround.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !(m_stop && *m_stop)) {
    }
}

double Server::byteTime() const
{
    return 10.0 / m_options.baud;
}

double Server::silence() const
{
    // 3.5 characters, but never under 1.75 ms, the fixed gap of the fast rates.
    return std::max(3.5 * byteTime(), 0.00175);
}

double Server::frameEnd() const
{
    // Paced, the bytes waiting have not all arrived before their time on the wire.
    double last = m_lastByteAt;
    if (m_options.pace)
        last = std::max(last, m_firstByteAt + static_cast<double>(m_pending.size()) * byteTime());
    return last + silence();
}

void Server::log(double at, const std::string &what, std::span<const std::uint8_t> bytes, const std::string &note)
{
    if (!m_options.log)
        return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.6f", at);
    std::string line = std::string(stamp) + " " + what + modbus::receivedText(bytes);
    if (!note.empty())
        line += " : " + note;
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void Server::plug(double now, bool first)
{
    const std::string path = m_line.plug();
    if (first) {
        std::fprintf(stdout, "%s\n", path.c_str());
        std::fflush(stdout);
    }
    m_phaseStart = now;
    m_pending.clear();
    m_lineFreeAt = 0;
    log(now, "plug " + path, {}, "");
}

void Server::unplug(double now)
{
    m_line.unplug();
    m_phaseStart = now;
    m_pending.clear();
    m_held.reset();
    log(now, "unplug", {}, "");
}

void Server::run(const volatile std::sig_atomic_t &stop)
{
    m_stop = &stop;
    plug(monotonicNow(), true);
    while (!stop) {
        double now = monotonicNow();
        if (m_line.plugged() && m_options.unplugAfter > 0 && now - m_phaseStart >= m_options.unplugAfter) {
            unplug(now);
            continue;
        }
        if (!m_line.plugged()) {
            if (m_options.replugAfter > 0 && now - m_phaseStart >= m_options.replugAfter) {
                plug(now, false);
                continue;
            }
            double wake = now + 0.05;
            if (m_options.replugAfter > 0)
                wake = std::min(wake, m_phaseStart + m_options.replugAfter);
            sleepUntil(wake);
            continue;
        }

        // Wake for the end of a frame's silence, the unplug time, or at least every 50 ms to see stop.
        double wait = 0.05;
        if (!m_pending.empty())
            wait = std::min(wait, frameEnd() - now);
        if (m_options.unplugAfter > 0)
            wait = std::min(wait, m_phaseStart + m_options.unplugAfter - now);
        pollfd p{m_line.fd(), POLLIN, 0};
        const int rc = ::poll(&p, 1, std::max(0, static_cast<int>(std::ceil(wait * 1000))));
        now = monotonicNow();
        if (rc > 0 && (p.revents & POLLIN))
            receive(now);
        else if (rc > 0 && (p.revents & (POLLHUP | POLLERR)))
            sleepUntil(now + 0.01); // a real device with nobody on it; keep polling gently
        takeFrames(monotonicNow());
    }
}

void Server::receive(double now)
{
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_line.fd(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (m_pending.empty())
            m_firstByteAt = now;
        m_pending.insert(m_pending.end(), buffer, buffer + n);
        m_lastByteAt = now;
    }
}

void Server::takeFrames(double now)
{
    // libmodbus cannot frame function 38 (its receive reads a wrong length and leaves bytes behind), so the
    // requests are cut here: a complete request with a good CRC at once, anything else when the line falls
    // silent.
    while (!m_pending.empty()) {
        const std::size_t length = requestLength(m_pending);
        if (length > 0 && m_pending.size() >= length &&
            modbus::hasValidCrc(std::span<const std::uint8_t>(m_pending).first(length))) {
            std::vector<std::uint8_t> frame(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
            const double complete =
                std::max(m_lastByteAt, m_options.pace ? m_firstByteAt + static_cast<double>(length) * byteTime() : 0);
            m_firstByteAt = complete;
            process(std::move(frame), complete);
            continue;
        }
        if (now >= frameEnd()) {
            std::vector<std::uint8_t> rest;
            rest.swap(m_pending);
            const bool valid = modbus::hasValidCrc(rest);
            const double complete = frameEnd() - silence();
            if (valid) {
                process(std::move(rest), complete);
            } else {
                log(complete, "rx", rest, "bad-crc");
                releaseHeld(complete);
            }
        }
        break;
    }
}

void Server::releaseHeld(double complete)
{
    // The answer held back last time goes out now that a new request is on the line.
    if (!m_held)
        return;
    const double quiet = m_options.pace ? silence() : 0;
    sleepUntil(std::max(complete + quiet, m_lineFreeAt + quiet));
    send(*m_held);
    m_held.reset();
}

void Server::process(std::vector<std::uint8_t> frame, double complete)
{
    sleepUntil(complete); // paced: the last byte has not reached us before its time
    const Board::Outcome outcome = m_board.handle(frame, complete);
    const char *verdict = outcome.verdict == Board::Verdict::NotMine ? "other-station"
                          : outcome.answer.empty()                   ? "no-answer"
                                                                     : "ok";
    log(complete, "rx", frame, verdict);

    releaseHeld(complete);
    if (outcome.answer.empty())
        return;

    const double quiet = m_options.pace ? silence() : 0;
    const FaultedAnswer faulted = applyFaults(outcome.answer, m_schedule.next(), m_faultRng);
    const double ready = complete + quiet + m_options.turnaroundMs / 1000.0;
    if (faulted.dropped) {
        log(ready, "drop", outcome.answer, faulted.note);
        return;
    }
    if (faulted.late) {
        log(complete, "hold", faulted.wire, faulted.note);
        m_held = Answer{faulted.wire, faulted.note};
        return;
    }
    sleepUntil(std::max(ready, m_lineFreeAt + quiet));
    send(Answer{faulted.wire, faulted.note});
}

void Server::send(const Answer &answer)
{
    const double start = monotonicNow();
    if (m_options.pace) {
        // One byte at a time, each when its ten bits would have left the wire.
        for (std::size_t i = 0; i < answer.wire.size(); ++i) {
            sleepUntil(start + static_cast<double>(i + 1) * byteTime());
            m_line.write(std::span<const std::uint8_t>(answer.wire).subspan(i, 1));
        }
    } else {
        m_line.write(answer.wire);
    }
    m_lineFreeAt = monotonicNow();
    log(start, "tx", answer.wire, answer.note);
}

} // namespace sim
