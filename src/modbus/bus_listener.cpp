#include "modbus/bus_listener.h"

#include "modbus/board_map.h"
#include "modbus/crc16.h"
#include "modbus/wire_timing.h"

#include <algorithm>

namespace modbus {

namespace {

// The longest pause between two characters of one frame on the wire.
constexpr double kLongestGapInFrame = 1.5;
// How late a listener may wake and still have the rest of a frame joined to its start.
constexpr double kLateListener = 0.03;

// The standard Modbus functions a listener may hear another master use.
constexpr std::uint8_t kReadCoils = 1;
constexpr std::uint8_t kReadDiscreteInputs = 2;
constexpr std::uint8_t kReadInputRegisters = 4;
constexpr std::uint8_t kWriteSingleCoil = 5;
constexpr std::uint8_t kReadExceptionStatus = 7;
constexpr std::uint8_t kDiagnostics = 8;
constexpr std::uint8_t kCommEventCounter = 11;
constexpr std::uint8_t kCommEventLog = 12;
constexpr std::uint8_t kWriteMultipleCoils = 15;
constexpr std::uint8_t kWriteMultipleRegisters = 16;
constexpr std::uint8_t kReportServerId = 17;
constexpr std::uint8_t kReadFileRecord = 20;
constexpr std::uint8_t kWriteFileRecord = 21;
constexpr std::uint8_t kMaskWriteRegister = 22;
constexpr std::uint8_t kReadWriteRegisters = 23;
constexpr std::uint8_t kReadFifoQueue = 24;
// A request without data: station, function, CRC.
constexpr std::size_t kBareRequestLength = 4;
// A write of several coils or registers: station, function, start, count, byte count, the bytes, CRC.
constexpr std::size_t kMultipleWriteByteCountAt = 6;
constexpr std::size_t kMultipleWriteOverhead = 9;
// Read and write of registers: station, function, read start and count, write start and count, byte count,
// the bytes, CRC.
constexpr std::size_t kReadWriteByteCountAt = 10;
constexpr std::size_t kReadWriteOverhead = 13;
// Mask write: station, function, register, AND mask, OR mask, CRC; the answer is its echo.
constexpr std::size_t kMaskWriteLength = 10;
// FIFO queue: station, function, pointer address, CRC; the answer station, function, a two-byte byte count,
// the bytes, CRC.
constexpr std::size_t kFifoRequestLength = 6;
constexpr std::size_t kFifoAnswerOverhead = 6;

bool isBoardFunction(std::uint8_t function)
{
    return function == board::kReadHoldingRegisters || function == board::kWriteSingleRegister ||
           function == board::kDeviceInformation;
}

// The core's judgement for the board's own requests; for another device's, station, function and CRC.
ReplyVerdict judge(const LineFrame &answer, const LineFrame &request, bool &answersIt)
{
    const auto &asked = request.bytes;
    const auto &got = answer.bytes;
    answersIt = false;
    if (asked.size() == board::kRequestLength && isBoardFunction(asked[board::kFunctionAt])) {
        Payload payload{};
        std::copy_n(asked.begin(), payload.size(), payload.begin());
        const ReplyVerdict verdict = judgeReply(got, payload);
        answersIt = (verdict.check == ReplyCheck::Intact || verdict.check == ReplyCheck::Exception) &&
                    got.size() == verdict.frameLength;
        return verdict;
    }
    ReplyVerdict verdict{ReplyCheck::OtherStation, 0, got.size()};
    const std::uint8_t function = asked[board::kFunctionAt];
    if (got[board::kStationAt] != asked[board::kStationAt])
        return verdict;
    if (isExceptionReply(got, function) && got.size() == board::kExceptionReplyLength)
        verdict = {ReplyCheck::Exception, got[board::kExceptionCodeAt], got.size()};
    else
        verdict.check = got[board::kFunctionAt] == function ? ReplyCheck::Intact : ReplyCheck::OtherFunction;
    answersIt = verdict.check == ReplyCheck::Intact || verdict.check == ReplyCheck::Exception;
    return verdict;
}

// A frame of a length its own header announces, with a right CRC.
bool isWhole(const std::vector<std::uint8_t> &bytes)
{
    const auto lengths = announcedLengths(bytes);
    return std::find(lengths.begin(), lengths.end(), bytes.size()) != lengths.end() && bytes.size() > 3 &&
           hasValidCrc(bytes);
}

// Shorter than the longest frame its header announces.
bool mayGrow(const std::vector<std::uint8_t> &bytes)
{
    const auto lengths = announcedLengths(bytes);
    return !lengths.empty() && bytes.size() < *std::max_element(lengths.begin(), lengths.end());
}

} // namespace

bool LineFrame::crcValid() const
{
    return bytes.size() > 3 && hasValidCrc(bytes);
}

std::vector<std::size_t> announcedLengths(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() <= board::kFunctionAt)
        return {};
    const std::uint8_t function = bytes[board::kFunctionAt];
    if (function & board::kExceptionBit)
        return {board::kExceptionReplyLength};
    std::vector<std::size_t> lengths;
    // A length told by a byte count at `at` with `overhead` bytes around it, once that byte is there.
    const auto counted = [&](std::size_t at, std::size_t overhead) {
        if (bytes.size() > at)
            lengths.push_back(overhead + bytes[at]);
    };
    // The standard functions, request first, then answer. Answers of reads name their byte count where a
    // request has its register's high byte.
    switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case board::kReadHoldingRegisters:
    case kReadInputRegisters:
    case board::kDeviceInformation:
        lengths = {board::kRequestLength};
        counted(board::kByteCountAt, board::readReplyLength(0));
        break;
    case kWriteSingleCoil:
    case board::kWriteSingleRegister:
    case kDiagnostics:
        lengths = {board::kRequestLength};
        break;
    case kReadExceptionStatus:
        lengths = {kBareRequestLength, kBareRequestLength + 1};
        break;
    case kCommEventCounter:
        lengths = {kBareRequestLength, board::kRequestLength};
        break;
    case kCommEventLog:
    case kReportServerId:
        lengths = {kBareRequestLength};
        counted(board::kByteCountAt, board::readReplyLength(0));
        break;
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
        lengths = {board::kRequestLength};
        counted(kMultipleWriteByteCountAt, kMultipleWriteOverhead);
        break;
    case kReadFileRecord:
    case kWriteFileRecord:
        counted(board::kByteCountAt, board::readReplyLength(0));
        break;
    case kMaskWriteRegister:
        lengths = {kMaskWriteLength};
        break;
    case kReadWriteRegisters:
        counted(kReadWriteByteCountAt, kReadWriteOverhead);
        counted(board::kByteCountAt, board::readReplyLength(0));
        break;
    case kReadFifoQueue:
        lengths = {kFifoRequestLength};
        // Its answer's byte count takes two bytes.
        if (bytes.size() > board::kByteCountAt + 1)
            lengths.push_back(kFifoAnswerOverhead + static_cast<std::size_t>(bytes[board::kByteCountAt] << 8 |
                                                                             bytes[board::kByteCountAt + 1]));
        break;
    default:
        break;
    }
    return lengths;
}

bool looksLikeRequest(std::span<const std::uint8_t> frame)
{
    if (frame.size() <= board::kFunctionAt)
        return false;
    const std::uint8_t function = frame[board::kFunctionAt];
    const auto countedIs = [&](std::size_t at, std::size_t overhead) {
        return frame.size() > at && frame.size() == overhead + frame[at];
    };
    switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case board::kReadHoldingRegisters:
    case kReadInputRegisters:
    case kWriteSingleCoil:
    case board::kWriteSingleRegister:
    case kDiagnostics:
    case board::kDeviceInformation:
        return frame.size() == board::kRequestLength;
    case kReadExceptionStatus:
    case kCommEventCounter:
    case kCommEventLog:
    case kReportServerId:
        return frame.size() == kBareRequestLength;
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
        return countedIs(kMultipleWriteByteCountAt, kMultipleWriteOverhead);
    case kReadFileRecord:
    case kWriteFileRecord:
        return countedIs(board::kByteCountAt, board::readReplyLength(0));
    case kMaskWriteRegister:
        return frame.size() == kMaskWriteLength;
    case kReadWriteRegisters:
        return countedIs(kReadWriteByteCountAt, kReadWriteOverhead);
    case kReadFifoQueue:
        return frame.size() == kFifoRequestLength;
    default:
        return false;
    }
}

FrameSplitter::FrameSplitter(int baud)
{
    const WireTiming wire(baud);
    m_byte = wire.characterSeconds();
    m_silence = wire.silenceSeconds();
}

double FrameSplitter::waitFor(const LineFrame &frame) const
{
    // The longest frame the bytes may still become: a late listener must not cut either of them.
    std::size_t missing = 0;
    const std::size_t have = frame.bytes.size();
    for (std::size_t length : announcedLengths(frame.bytes))
        if (length > have)
            missing = std::max(missing, length - have);
    return m_silence + static_cast<double>(missing) * m_byte;
}

double FrameSplitter::wait() const
{
    return waitFor(m_current);
}

void FrameSplitter::feed(std::span<const std::uint8_t> bytes, double at)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Bytes read together are taken as having come back to back; none came before the one ahead of it.
        const double previousEnd = m_lastEnd;
        const double arrived = std::max(at - static_cast<double>(bytes.size() - 1 - i) * m_byte, previousEnd);
        m_lastEnd = arrived;
        if (!m_current.bytes.empty()) {
            const double gap = arrived - m_byte - m_current.end;
            if (gap >= wait()) {
                end();
            } else if (gap >= kLongestGapInFrame * m_byte) {
                // A gap no frame has within, short of the wait its announced length asks: the rest may be
                // late, or this may be the next frame after a broken one. The bytes from here tell once they
                // are whole.
                m_splitAt = m_current.bytes.size();
                m_splitStart = arrived - m_byte;
                m_splitPrefixEnd = m_current.end;
            }
        }
        // A frame read together with the one before it began no earlier than that one ended.
        if (m_current.bytes.empty())
            m_current.start = std::max(arrived - m_byte, previousEnd);
        m_current.bytes.push_back(bytes[i]);
        m_current.end = arrived;
        if (isWhole(m_current.bytes) || (m_held && completesHeld()))
            end();
        else if (m_splitAt &&
                 isWhole(std::vector<std::uint8_t>(m_current.bytes.begin() + static_cast<std::ptrdiff_t>(*m_splitAt),
                                                   m_current.bytes.end())))
            splitAtSilence();
    }
}

void FrameSplitter::splitAtSilence()
{
    const auto at = m_current.bytes.begin() + static_cast<std::ptrdiff_t>(*m_splitAt);
    LineFrame after{std::vector<std::uint8_t>(at, m_current.bytes.end()), m_splitStart, m_current.end};
    m_current.bytes.erase(at, m_current.bytes.end());
    m_current.end = m_splitPrefixEnd;
    end();
    m_current = std::move(after);
    end();
}

bool FrameSplitter::completesHeld() const
{
    std::vector<std::uint8_t> joined = m_held->bytes;
    joined.insert(joined.end(), m_current.bytes.begin(), m_current.bytes.end());
    return isWhole(joined);
}

void FrameSplitter::idle(double now)
{
    if (!m_current.bytes.empty() && now >= m_current.end + wait())
        end();
    if (m_held && m_current.bytes.empty() && now >= m_heldUntil)
        release();
}

void FrameSplitter::flush()
{
    if (!m_current.bytes.empty())
        end();
    release();
}

std::optional<double> FrameSplitter::deadline() const
{
    if (!m_current.bytes.empty())
        return m_current.end + wait();
    if (m_held)
        return m_heldUntil;
    return std::nullopt;
}

void FrameSplitter::release()
{
    if (m_held)
        m_done.push_back(std::move(*m_held));
    m_held.reset();
}

void FrameSplitter::end()
{
    LineFrame frame = std::move(m_current);
    m_current = LineFrame{};
    m_splitAt.reset();
    if (m_held) {
        // The broken frame before and this one may be one frame that a listener woken late saw in two.
        LineFrame joined = *m_held;
        joined.bytes.insert(joined.bytes.end(), frame.bytes.begin(), frame.bytes.end());
        joined.end = frame.end;
        if (isWhole(joined.bytes)) {
            m_held.reset();
            m_done.push_back(std::move(joined));
            return;
        }
        if (!frame.crcValid() && mayGrow(joined.bytes)) {
            // Stalled more than once: the pieces so far wait together for the rest.
            m_heldUntil = joined.end + waitFor(joined) + kLateListener;
            m_held = std::move(joined);
            return;
        }
        release();
    }
    if (frame.crcValid()) {
        m_done.push_back(std::move(frame));
        return;
    }
    m_heldUntil = frame.end + waitFor(frame) + kLateListener;
    m_held = std::move(frame);
}

std::vector<LineFrame> FrameSplitter::take()
{
    std::vector<LineFrame> frames;
    frames.swap(m_done);
    return frames;
}

std::optional<double> BusExchange::turnaround() const
{
    if (!request || !answer)
        return std::nullopt;
    return answer->start - request->end;
}

std::optional<std::uint8_t> BusExchange::station() const
{
    // Every board answers the address read from its own station.
    if (request && request->bytes[board::kStationAt] == board::kAddressReadStation && answer && !badCrc &&
        verdict.check == ReplyCheck::Intact)
        return answer->bytes[board::kStationAt];
    if (request)
        return request->bytes[board::kStationAt];
    if (answer && !badCrc && !answer->bytes.empty())
        return answer->bytes[board::kStationAt];
    return std::nullopt;
}

bool BusExchange::failed() const
{
    return badCrc || noRequest || noAnswer || twoAnswers || (request && answer && verdict.check != ReplyCheck::Intact);
}

double BusExchange::start() const
{
    return request ? request->start : answer ? answer->start : 0;
}

void ExchangePairer::frame(const LineFrame &frame)
{
    const bool valid = frame.crcValid();
    if (m_open) {
        BusExchange &current = *m_open;
        bool answersIt = false;
        const ReplyVerdict verdict = valid ? judge(frame, *current.request, answersIt) : ReplyVerdict{};
        if (answersIt) {
            if (!current.answer || current.badCrc) {
                // A broken frame taken for the answer was noise before it.
                if (current.answer)
                    stray(*current.answer);
                current.answer = frame;
                current.verdict = verdict;
                current.badCrc = false;
            } else {
                current.extraAnswers.push_back(frame);
                current.twoAnswers = true;
            }
        } else if (valid && looksLikeRequest(frame.bytes)) {
            close();
            open(frame);
        } else if (!valid && !current.answer && frame.bytes.size() >= board::kExceptionReplyLength) {
            current.answer = frame;
            current.verdict = {ReplyCheck::BadCrc};
            current.badCrc = true;
        } else {
            stray(frame);
        }
    } else if (valid && looksLikeRequest(frame.bytes)) {
        open(frame);
    } else {
        stray(frame);
    }
    m_lastFrameEnd = frame.end;
}

void ExchangePairer::open(const LineFrame &request)
{
    m_open = BusExchange{};
    m_open->request = request;
}

void ExchangePairer::close()
{
    if (!m_open)
        return;
    m_open->noAnswer = !m_open->answer;
    m_done.push_back(std::move(*m_open));
    m_open.reset();
    for (auto &stray : m_strays)
        m_done.push_back(std::move(stray));
    m_strays.clear();
}

void ExchangePairer::stray(const LineFrame &frame)
{
    BusExchange lone;
    lone.answer = frame;
    lone.badCrc = !frame.crcValid();
    lone.noRequest = !lone.badCrc;
    (m_open ? m_strays : m_done).push_back(std::move(lone));
}

void ExchangePairer::idle(double now)
{
    if (m_open && now >= m_lastFrameEnd + m_window)
        close();
}

void ExchangePairer::flush()
{
    close();
}

std::optional<double> ExchangePairer::deadline() const
{
    if (!m_open)
        return std::nullopt;
    return m_lastFrameEnd + m_window;
}

std::vector<BusExchange> ExchangePairer::take()
{
    std::vector<BusExchange> exchanges;
    exchanges.swap(m_done);
    return exchanges;
}

} // namespace modbus
