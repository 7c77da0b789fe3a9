#include "server.h"

#include "modbus/crc16.h"
#include "modbus/hex_text.h"
#include "modbus/mbap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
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

// Two drivers on one pair at once: each bit is low when either drives it low, and the second answer starts a
// little after the first, so bits slip. The wire then holds bytes that neither board sent, and the check of
// any receiver fails.
std::vector<std::uint8_t> collide(const std::vector<std::vector<std::uint8_t>> &answers, Rng &rng)
{
    std::size_t length = 0;
    for (const auto &a : answers)
        length = std::max(length, a.size());
    std::vector<std::uint8_t> wire(length, 0xFF);
    for (const auto &a : answers)
        for (std::size_t i = 0; i < a.size(); ++i)
            wire[i] &= a[i];
    const std::uint32_t slips = 1 + rng.below(3);
    for (std::uint32_t k = 0; k < slips; ++k)
        wire[rng.below(static_cast<std::uint32_t>(length))] ^= static_cast<std::uint8_t>(1u << rng.below(8));
    if (modbus::hasValidCrc(wire))
        wire.back() ^= 0x01;
    return wire;
}

// What a master hears of a board that heard a request at another rate: a few bytes of nothing.
std::vector<std::uint8_t> noise(Rng &rng)
{
    std::vector<std::uint8_t> bytes(1 + rng.below(4));
    for (auto &b : bytes)
        b = static_cast<std::uint8_t>(rng.below(256));
    if (bytes.size() >= 3 && modbus::hasValidCrc(bytes))
        bytes.back() ^= 0x01;
    return bytes;
}

} // namespace

double monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Server::Server(const Options &options)
    : m_options(options), m_sets(boardSets(options)), m_line(options.device, options.link),
      m_schedule(options.seed, {options.drop, options.corrupt, options.truncate, options.garbage, options.late}),
      m_faultRng(options.seed ^ 0xFA017ull),
      m_noiseSchedule(options.seed ^ 0x1D1Eull, {options.noiseBetween, 0, 0, 0, 0})
{
    if (!options.monitorLink.empty())
        m_monitor = std::make_unique<MonitorLink>(options.monitorLink);
    if (options.tcpPort >= 0)
        m_line.serveTcp(options.listen, options.tcpPort, options.modbusTcp);
    makeBoards();
    openControl();
}

Server::~Server()
{
    closeControl();
}

void Server::makeBoards()
{
    m_boards.clear();
    if (m_set >= m_sets.size())
        return;
    for (const BoardSpec &spec : m_sets[m_set])
        m_boards.push_back(std::make_unique<Board>(m_options, spec, m_boardsMade++));
}

void Server::openControl()
{
    if (m_options.control.empty())
        return;
    const char *path = m_options.control.c_str();
    struct stat st {};
    if (lstat(path, &st) == 0) {
        if (!S_ISFIFO(st.st_mode))
            throw std::runtime_error(m_options.control + " exists and is not a FIFO; not using it");
    } else {
        if (mkfifo(path, 0600) != 0)
            throw std::runtime_error("mkfifo " + m_options.control + ": " + std::strerror(errno));
        m_madeControl = true;
    }
    m_controlFd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_controlFd >= 0)
        m_controlKeepOpen = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_controlFd < 0 || m_controlKeepOpen < 0) {
        const std::string why = std::strerror(errno);
        closeControl();
        throw std::runtime_error("open " + m_options.control + ": " + why);
    }
}

void Server::closeControl()
{
    for (int *fd : {&m_controlFd, &m_controlKeepOpen}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (m_madeControl)
        ::unlink(m_options.control.c_str());
    m_madeControl = false;
}

void Server::readControl(double now)
{
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(m_controlFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        m_controlText.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t end; (end = m_controlText.find('\n')) != std::string::npos;) {
        std::string line = m_controlText.substr(0, end);
        m_controlText.erase(0, end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            command(line, now);
    }
}

void Server::command(const std::string &line, double now)
{
    log(now, "control", {}, line);
    if (line == "unplug") {
        m_swapping = false;
        if (m_line.plugged())
            unplug(now);
    } else if (line == "plug") {
        m_swapping = false;
        if (!m_line.plugged() && !m_boards.empty())
            plug(now, false);
    } else if (line == "next") {
        m_swapping = false;
        if (m_line.plugged())
            unplug(now);
        nextSet(now);
    } else {
        std::fprintf(stderr, "ht4730-sim: control: unknown command '%s' (next, unplug or plug)\n", line.c_str());
    }
}

void Server::nextSet(double now)
{
    ++m_set;
    makeBoards();
    if (m_boards.empty())
        log(now, "unplug", {}, "no more boards");
    else
        plug(now, false);
}

void Server::sleepUntil(double when) const
{
    // A stop asked for ends the wait, even in a long turnaround. The wait goes in slices of at most 50 ms:
    // a signal that lands between the look at the flag and the sleep would not interrupt that sleep.
    constexpr double kSlice = 0.05;
    while (!(m_stop && *m_stop)) {
        const double now = monotonicNow();
        if (now >= when)
            return;
        const double until = std::min(when, now + kSlice);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(std::floor(until));
        ts.tv_nsec = static_cast<long>((until - std::floor(until)) * 1e9);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
}

double Server::byteTime() const
{
    return 10.0 / m_rate;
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
    m_rate = m_boards.front()->rate();
    const std::string path = m_line.plug(m_rate);
    if (first) {
        std::fprintf(stdout, "%s\n", path.c_str());
        std::fflush(stdout);
    }
    m_phaseStart = now;
    m_pending.clear();
    m_lineFreeAt = 0;
    std::string note;
    if (m_options.boards > 0) {
        std::string info = m_boards.front()->info();
        info.erase(info.find_last_not_of(' ') + 1);
        note = "board " + std::to_string(m_set + 1) + " " + info;
    }
    log(now, "plug " + path, {}, note);
}

void Server::unplug(double now, const std::string &note)
{
    m_line.unplug();
    m_phaseStart = now;
    m_pending.clear();
    m_held.reset();
    log(now, "unplug", {}, note);
}

void Server::run(const volatile std::sig_atomic_t &stop)
{
    m_stop = &stop;
    plug(monotonicNow(), true);
    const double replug = m_options.replugAfter;
    while (!stop) {
        double now = monotonicNow();
        const bool plugged = m_line.plugged();
        if (plugged && m_options.unplugAfter > 0 && now - m_phaseStart >= m_options.unplugAfter) {
            unplug(now);
            continue;
        }
        if (plugged && m_options.swapAfter > 0 && now - m_phaseStart >= m_options.swapAfter) {
            unplug(now);
            m_swapping = true;
            continue;
        }
        if (!plugged && m_swapping && now - m_phaseStart >= replug) {
            m_swapping = false;
            nextSet(now);
            continue;
        }
        if (!plugged && m_options.unplugAfter > 0 && replug > 0 && now - m_phaseStart >= replug && !m_boards.empty()) {
            plug(now, false);
            continue;
        }

        // Wake for the end of a frame's silence, the next plug or unplug, or at least every 50 ms to see stop.
        double wait = 0.05;
        if (plugged && !m_pending.empty())
            wait = std::min(wait, frameEnd() - now);
        if (plugged && m_options.unplugAfter > 0)
            wait = std::min(wait, m_phaseStart + m_options.unplugAfter - now);
        if (plugged && m_options.swapAfter > 0)
            wait = std::min(wait, m_phaseStart + m_options.swapAfter - now);
        if (!plugged && replug > 0)
            wait = std::min(wait, m_phaseStart + replug - now);
        pollfd fds[3] = {{m_line.fd(), POLLIN, 0}, {m_controlFd, POLLIN, 0}, {m_line.listenFd(), POLLIN, 0}};
        const int rc = ::poll(fds, 3, std::max(0, static_cast<int>(std::ceil(wait * 1000))));
        now = monotonicNow();
        if (rc > 0 && (fds[1].revents & POLLIN))
            readControl(now);
        if (!m_line.plugged() || m_line.fd() != fds[0].fd)
            continue;
        if (rc > 0 && (fds[0].revents & POLLIN))
            receive(now);
        else if (rc > 0 && (fds[0].revents & (POLLHUP | POLLERR)))
            sleepUntil(now + 0.01); // a real device with nobody on it; keep polling gently
        // A gateway's client that left and connected again at once: the leaving is seen first, so the new
        // connection is taken instead of turned away.
        if (rc > 0 && (fds[2].revents & POLLIN) && m_line.listenFd() == fds[2].fd)
            acceptClient(now);
        if (m_line.fd() != fds[0].fd)
            continue;
        takeFrames(monotonicNow());
    }
}

void Server::receive(double now)
{
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_line.fd(), buffer, sizeof buffer);
        if (m_line.network() && (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))) {
            clientGone(now, n == 0 ? "closed by the master" : std::strerror(errno));
            return;
        }
        if (n <= 0)
            break;
        if (m_pending.empty()) {
            m_firstByteAt = now;
            m_rate = m_line.rate();
        }
        m_pending.insert(m_pending.end(), buffer, buffer + n);
        m_lastByteAt = now;
        const std::span<const std::uint8_t> heard(buffer, static_cast<std::size_t>(n));
        if (m_monitor)
            m_monitor->copy(heard, now, m_line.rate(), false);
        if (m_options.echo) {
            // The adapter hears its own transmitter: the master gets its bytes back as they go out.
            m_line.write(heard);
            log(now, "echo", heard, "");
        }
    }
}

void Server::acceptClient(double now)
{
    bool turnedAway = false;
    const std::string peer = m_line.accept(turnedAway);
    if (peer.empty())
        return;
    log(now, turnedAway ? "turned-away" : "connect", {}, peer);
    if (turnedAway)
        return;
    m_pending.clear();
    m_held.reset();
    m_requestsOnConnection = 0;
}

void Server::clientGone(double now, const std::string &note)
{
    m_line.dropClient();
    m_pending.clear();
    m_held.reset();
    log(now, "disconnect", {}, note);
}

void Server::takeMbapFrames(double now)
{
    // A gateway takes each request whole, as its header says, and puts it on its line as an RTU frame.
    while (m_line.fd() >= 0) {
        const auto header = modbus::readMbapHeader(m_pending);
        if (!header)
            return;
        if (!modbus::isWellFormed(*header)) {
            log(now, "rx", m_pending, "bad-header");
            m_pending.clear();
            return;
        }
        const std::size_t length = modbus::kMbapHeaderLength - 1 + header->length;
        if (m_pending.size() < length)
            return;
        const auto pdu = std::span<const std::uint8_t>(m_pending).subspan(modbus::kMbapHeaderLength,
                                                                          length - modbus::kMbapHeaderLength);
        std::vector<std::uint8_t> frame = modbus::rtuFrame(header->unitId, pdu);
        m_asked = Answer{{}, {}, header->transactionId, header->unitId, pdu.front()};
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
        const double complete =
            std::max(m_lastByteAt, m_options.pace ? now + static_cast<double>(frame.size()) * byteTime() : 0);
        process(std::move(frame), complete);
        closeAfterRequest();
    }
}

bool Server::closeAfterRequest()
{
    if (!m_line.network() || m_line.fd() < 0)
        return false;
    ++m_requestsOnConnection;
    if (m_options.closeAfter <= 0 || m_requestsOnConnection < m_options.closeAfter)
        return false;
    clientGone(monotonicNow(), "close-after " + std::to_string(m_options.closeAfter));
    return true;
}

void Server::takeFrames(double now)
{
    if (m_options.modbusTcp) {
        takeMbapFrames(now);
        return;
    }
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
            if (closeAfterRequest())
                return;
            continue;
        }
        if (now >= frameEnd()) {
            std::vector<std::uint8_t> rest;
            rest.swap(m_pending);
            const bool valid = modbus::hasValidCrc(rest);
            const double complete = frameEnd() - silence();
            if (valid) {
                process(std::move(rest), complete);
                closeAfterRequest();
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
    const int lineRate = m_line.rate();

    // Every board on the line hears the request; one at another rate hears only noise and does not answer.
    std::vector<std::vector<std::uint8_t>> answers;
    std::vector<std::pair<Board *, int>> moves; // boards that change their rate once their echo is out
    bool heard = false, answered = false, mine = false, noisy = false;
    for (auto &board : m_boards) {
        if (board->rate() != lineRate) {
            if (m_options.mismatchNoise) {
                answers.push_back(noise(m_faultRng));
                noisy = true;
            }
            continue;
        }
        heard = true;
        Board::Outcome outcome = board->handle(frame, complete);
        mine = mine || outcome.verdict != Board::Verdict::NotMine;
        if (outcome.rateAfter > 0)
            moves.emplace_back(board.get(), outcome.rateAfter);
        if (!outcome.answer.empty()) {
            answered = true;
            answers.push_back(std::move(outcome.answer));
        }
    }
    const std::string verdict = !heard     ? "wrong-rate=" + std::to_string(lineRate)
                                : !mine    ? "other-station"
                                : answered ? "ok"
                                           : "no-answer";
    log(complete, "rx", frame, verdict);

    releaseHeld(complete);
    auto moveRates = [&] {
        for (auto [board, rate] : moves) {
            board->setRate(rate);
            m_line.followBoardRate(rate);
        }
    };
    if (answers.empty()) {
        moveRates();
        if (m_options.absentException > 0 && !frame.empty() && frame[0] != 0)
            gatewayRefusal(complete + m_options.turnaroundMs / 1000.0, "absent");
        return;
    }

    std::vector<std::uint8_t> wire = answers.size() == 1 ? answers.front() : collide(answers, m_faultRng);
    std::string extra;
    if (answers.size() > 1)
        extra = "collision=" + std::to_string(answers.size());
    else if (noisy)
        extra = "noise";
    if (!moves.empty())
        extra += std::string(extra.empty() ? "" : ",") + "rate=" + std::to_string(moves.back().second);

    const double quiet = m_options.pace ? silence() : 0;
    FaultedAnswer faulted = applyFaults(wire, m_schedule.next(), m_faultRng);
    if (m_options.invert) {
        for (auto &b : faulted.wire)
            b = static_cast<std::uint8_t>(~b);
        extra += std::string(extra.empty() ? "" : ",") + "invert";
    }
    ++m_answersGiven;
    if (std::find(m_options.dropAnswers.begin(), m_options.dropAnswers.end(), m_answersGiven) !=
        m_options.dropAnswers.end()) {
        faulted.dropped = true;
        faulted.note = "drop";
    }
    spoil(frame, faulted);
    if (!extra.empty())
        faulted.note = faulted.note == "-" ? extra : faulted.note + "," + extra;
    const double ready = complete + quiet + m_options.turnaroundMs / 1000.0;
    if (faulted.dropped) {
        log(ready, "drop", wire, faulted.note);
        if (m_options.absentException > 0)
            gatewayRefusal(ready, "lost");
    } else if (faulted.late) {
        log(complete, "hold", faulted.wire, faulted.note);
        m_held = Answer{faulted.wire, faulted.note, m_asked.transactionId, m_asked.unit, m_asked.function};
    } else {
        sleepUntil(std::max(ready, m_lineFreeAt + quiet));
        send(Answer{faulted.wire, faulted.note, m_asked.transactionId, m_asked.unit, m_asked.function});
    }
    moveRates();
    noiseAfterExchange();
}

void Server::spoil(std::span<const std::uint8_t> request, FaultedAnswer &faulted) const
{
    using How = Options::Spoilt::How;
    const auto spoilt = std::find_if(m_options.spoiltAnswers.begin(), m_options.spoiltAnswers.end(),
                                     [&](const Options::Spoilt &s) { return s.answer == m_answersGiven; });
    if (spoilt == m_options.spoiltAnswers.end() || faulted.wire.size() < 4 || request.size() < 2)
        return;
    std::vector<std::uint8_t> &wire = faulted.wire;
    const auto withCrc = [](std::vector<std::uint8_t> body) {
        const std::uint16_t crc = modbus::crc16(body);
        body.push_back(modbus::crcFirstByte(crc));
        body.push_back(modbus::crcSecondByte(crc));
        return body;
    };
    std::string note;
    switch (spoilt->how) {
    case How::Drop:
        faulted.dropped = true;
        note = "drop";
        break;
    case How::Crc:
        wire.back() ^= 0x01;
        note = "spoil=crc";
        break;
    case How::Cut:
        wire.resize(wire.size() - 2);
        note = "spoil=cut";
        break;
    case How::Station:
        // Another board's whole answer: the station after this one's (1 after 250).
        wire.resize(wire.size() - 2);
        wire[0] = static_cast<std::uint8_t>(wire[0] % 250 + 1);
        wire = withCrc(wire);
        note = "spoil=station";
        break;
    case How::Exception:
        wire = withCrc(
            {wire[0], static_cast<std::uint8_t>(request[1] | 0x80u), static_cast<std::uint8_t>(spoilt->exceptionCode)});
        note = "spoil=exception";
        break;
    }
    faulted.note = faulted.note == "-" ? note : faulted.note + "," + note;
}

void Server::noiseAfterExchange()
{
    if (m_options.noiseBetween <= 0 || !m_noiseSchedule.next()[0])
        return;
    // Noise on an idle bus (a long unterminated line, a motor nearby) comes at no frame's time: here once the
    // answer has left and the line has been quiet for a frame's silence, so that no frame carries it.
    std::vector<std::uint8_t> bytes = noise(m_faultRng);
    sleepUntil(std::max(m_lineFreeAt, monotonicNow()) + silence());
    send(Answer{std::move(bytes), ""}, "noise");
}

namespace {

// Whether the answer came in on the gateway's line as a whole frame. A gateway passes it on under the
// station it came from: the address read is asked of station 250 and answered from the board's own.
bool intactOnLine(const std::vector<std::uint8_t> &wire)
{
    return wire.size() >= 4 && modbus::hasValidCrc(wire);
}

} // namespace

std::vector<std::uint8_t> Server::gatewayAnswer(const Answer &answer, const char *what) const
{
    // Noise on its line never reaches a Modbus TCP gateway's client; an answer that arrived damaged is
    // answered with exception 0B (the target failed to respond), as a gateway does.
    if (std::string_view(what) != "tx")
        return {};
    const std::vector<std::uint8_t> &wire = answer.wire;
    if (intactOnLine(wire))
        return modbus::mbapFrame(answer.transactionId, wire[0],
                                 std::span<const std::uint8_t>(wire).subspan(1, wire.size() - 3));
    const std::uint8_t exception[] = {static_cast<std::uint8_t>(answer.function | 0x80u), 0x0B};
    return modbus::mbapFrame(answer.transactionId, answer.unit, exception);
}

void Server::gatewayRefusal(double ready, const std::string &why)
{
    // A Modbus TCP gateway that heard nothing from its line within its own time answers for the board.
    const auto code = static_cast<std::uint8_t>(m_options.absentException);
    const std::uint8_t exception[] = {static_cast<std::uint8_t>(m_asked.function | 0x80u), code};
    sleepUntil(std::max(ready, m_lineFreeAt));
    const double start = monotonicNow();
    m_line.write(modbus::mbapFrame(m_asked.transactionId, m_asked.unit, exception));
    m_lineFreeAt = monotonicNow();
    const std::uint8_t shown[] = {m_asked.unit, exception[0], code};
    char note[16];
    std::snprintf(note, sizeof note, "=%02X", code);
    log(start, "gateway", shown, why + note);
}

void Server::send(const Answer &answer, const char *what)
{
    if (m_options.modbusTcp) {
        // The whole answer goes out once its last byte has come in on the gateway's line.
        if (m_options.pace)
            sleepUntil(monotonicNow() + static_cast<double>(answer.wire.size()) * byteTime());
        const std::vector<std::uint8_t> adu = gatewayAnswer(answer, what);
        const double start = monotonicNow();
        if (!adu.empty())
            m_line.write(adu);
        m_lineFreeAt = monotonicNow();
        if (m_monitor)
            m_monitor->copy(answer.wire, start, m_rate, true);
        const bool intact = intactOnLine(answer.wire);
        log(start, what, answer.wire,
            adu.empty() ? "not-passed"
            : intact    ? answer.note
                        : answer.note + ",exception=0B");
        return;
    }
    const double start = monotonicNow();
    // The listener's copy goes out beside the answer, not after it, so that it sees the answer's own time.
    if (m_monitor)
        m_monitor->copy(answer.wire, start, m_rate, true);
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
    log(start, what, answer.wire, answer.note);
}

} // namespace sim
