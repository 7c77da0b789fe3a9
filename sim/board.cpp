#include "board.h"

#include "modbus/crc16.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sim {

namespace {

constexpr int kTemperature = 0;
constexpr int kHumidity = 1;
constexpr int kAlarm = 2;
constexpr int kFirstParameter = 3; // temperature calibration; the seven parameter rows follow in order
constexpr int kParameterRows = 7;
constexpr int kTemperatureCalibration = 3;
constexpr int kHumidityCalibration = 4;
constexpr int kTemperatureUpper = 5;
constexpr int kTemperatureLower = 6;
constexpr int kHumidityUpper = 7;
constexpr int kHumidityLower = 8;
constexpr int kBaud = 9;

constexpr std::uint16_t kAddressRegister = 0x0B00;
constexpr std::uint16_t kFirstParameterRegister = 0x0A00;
constexpr std::uint8_t kAddressReadStation = 250;
constexpr std::uint8_t kReadHoldingRegisters = 3;
constexpr std::uint8_t kWriteSingleRegister = 6;
constexpr std::uint8_t kDeviceInformation = 38;

// The tool sends a negative calibration as value + 65535 and a negative limit as value + 65536.
int calibrationValue(std::uint16_t raw)
{
    return raw > 32768 ? raw - 65535 : raw;
}
int limitValue(std::uint16_t raw)
{
    return raw > 32768 ? raw - 65536 : raw;
}
// Measured values go out as the tool reads them back: a negative v as v + 65535.
std::uint16_t measuredRaw(long hundredths)
{
    return static_cast<std::uint16_t>(hundredths < 0 ? hundredths + 65535 : hundredths);
}

std::uint16_t word(std::span<const std::uint8_t> frame, std::size_t at)
{
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

} // namespace

Board::Board(const Options &options, const BoardSpec &spec, int index)
    : m_station(spec.station), m_rate(spec.baud), m_refuseWrites(spec.refuseWrites), m_info(spec.info),
      m_options(options), m_drift((options.seed ^ 0xD21F7ull) + 0x9E37ull * static_cast<std::uint64_t>(index))
{
    m_info.resize(11, ' ');
    // The drift wanders around a seeded centre: 21 to 25 degrees, 45 to 65 percent.
    m_temperatureCentre = 21.0 + 4.0 * m_drift.unit();
    m_humidityCentre = 45.0 + 20.0 * m_drift.unit();
    m_temperature = options.temperature.value_or(m_temperatureCentre);
    m_humidity = options.humidity.value_or(m_humidityCentre);

    // libmodbus builds the standard replies and writes them to its "socket"; here that is a pipe, so the
    // faults, the pacing and the log can work on the bytes before they reach the line.
    if (pipe(m_replyPipe) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    fcntl(m_replyPipe[0], F_SETFL, O_NONBLOCK);
    m_ctx = modbus_new_rtu("/dev/null", spec.baud, 'N', 8, 1);
    m_registers = modbus_mapping_new(0, 0, 65536, 0);
    m_addressRegister = modbus_mapping_new(0, 0, 1, 0);
    if (!m_ctx || !m_registers || !m_addressRegister)
        throw std::runtime_error("libmodbus: cannot create the register mapping");
    modbus_set_socket(m_ctx, m_replyPipe[1]);

    std::uint16_t *r = m_registers->tab_registers;
    r[kTemperatureCalibration] = 0;
    r[kHumidityCalibration] = 0;
    r[kTemperatureUpper] = 9000;
    r[kTemperatureLower] = 0;
    r[kHumidityUpper] = 9000;
    r[kHumidityLower] = 0;
    r[kBaud] = static_cast<std::uint16_t>(spec.baud);
}

Board::~Board()
{
    if (m_ctx) {
        modbus_set_socket(m_ctx, -1);
        modbus_free(m_ctx);
    }
    modbus_mapping_free(m_registers);
    modbus_mapping_free(m_addressRegister);
    for (int fd : m_replyPipe)
        if (fd >= 0)
            close(fd);
}

void Board::updateMeasurements(double now)
{
    if (m_start < 0)
        m_start = now;
    // One drift step a second of running time: the same seed walks the same path.
    long steps = static_cast<long>(now - m_start);
    while (m_step < steps) {
        ++m_step;
        if (!m_options.temperature) {
            m_temperature += 0.05 * (m_temperatureCentre - m_temperature) + 0.06 * (m_drift.unit() - 0.5);
        }
        if (!m_options.humidity) {
            m_humidity += 0.05 * (m_humidityCentre - m_humidity) + 0.2 * (m_drift.unit() - 0.5);
            m_humidity = std::clamp(m_humidity, 0.0, 100.0);
        }
    }

    std::uint16_t *r = m_registers->tab_registers;
    long t = std::lround(m_temperature * 100) + calibrationValue(r[kTemperatureCalibration]);
    long h = std::lround(m_humidity * 100) + calibrationValue(r[kHumidityCalibration]);
    r[kTemperature] = measuredRaw(t);
    r[kHumidity] = measuredRaw(h);
    int alarm = 0;
    if (t > limitValue(r[kTemperatureUpper]))
        alarm |= 1;
    if (t < limitValue(r[kTemperatureLower]))
        alarm |= 2;
    if (h > limitValue(r[kHumidityUpper]))
        alarm |= 4;
    if (h < limitValue(r[kHumidityLower]))
        alarm |= 8;
    r[kAlarm] = static_cast<std::uint16_t>(alarm);
}

std::vector<std::uint8_t> Board::takeReply()
{
    std::vector<std::uint8_t> reply;
    std::uint8_t buffer[512];
    for (;;) {
        ssize_t n = read(m_replyPipe[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        reply.insert(reply.end(), buffer, buffer + n);
    }
    return reply;
}

std::vector<std::uint8_t> Board::standardReply(std::span<const std::uint8_t> frame, _modbus_mapping_t *mapping)
{
    modbus_reply(m_ctx, frame.data(), static_cast<int>(frame.size()), mapping);
    return takeReply();
}

std::vector<std::uint8_t> Board::exceptionReply(std::span<const std::uint8_t> frame, unsigned code)
{
    modbus_reply_exception(m_ctx, frame.data(), code);
    return takeReply();
}

std::vector<std::uint8_t> Board::rawReply(std::vector<std::uint8_t> body) const
{
    std::uint16_t crc = modbus::crc16(body);
    body.push_back(modbus::crcFirstByte(crc));
    body.push_back(modbus::crcSecondByte(crc));
    return body;
}

Board::Outcome Board::handle(std::span<const std::uint8_t> frame, double now)
{
    Outcome out;
    if (frame.size() < 4)
        return out;
    const int to = frame[0];
    const int function = frame[1];
    const auto own = static_cast<std::uint8_t>(m_station);

    // Every board answers the address read (one register from 0 at station 250), from its own station, with
    // its address. Other requests to 250 are for a board that has that station.
    if (to == kAddressReadStation && function == kReadHoldingRegisters && frame.size() == 8 && word(frame, 2) == 0 &&
        word(frame, 4) == 1) {
        std::vector<std::uint8_t> request(frame.begin(), frame.end());
        request[0] = own;
        m_addressRegister->tab_registers[0] = own;
        out.verdict = Verdict::Answered;
        out.answer = standardReply(request, m_addressRegister);
        return out;
    }
    const bool broadcast = to == 0;
    if (!broadcast && to != m_station) {
        out.verdict = Verdict::NotMine;
        return out;
    }
    out.verdict = broadcast ? Verdict::Silent : Verdict::Answered;
    // A board in a fault state (a sensor gone, say) refuses whatever it is asked, with one code.
    if (m_options.exceptionCode > 0 && !broadcast) {
        out.answer = exceptionReply(frame, static_cast<unsigned>(m_options.exceptionCode));
        return out;
    }

    switch (function) {
    case kReadHoldingRegisters:
        if (broadcast)
            return out;
        updateMeasurements(now);
        out.answer = standardReply(frame, m_registers);
        return out;

    case kWriteSingleRegister: {
        if (frame.size() != 8) {
            out.answer = exceptionReply(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
            break;
        }
        const std::uint16_t address = word(frame, 2);
        const std::uint16_t value = word(frame, 4);
        if (m_refuseWrites) {
            out.answer = exceptionReply(frame, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
            break;
        }
        if (address == kAddressRegister) {
            if (value < 1 || value > 250) {
                out.answer = exceptionReply(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
                break;
            }
            // The board's own answer: the old station, 06, 0B, then the new address where a standard echo has
            // the register's low byte, then the value as sent. Other firmware echoes the request as a standard
            // write does. It answers first and then takes the new address.
            const auto next = static_cast<std::uint8_t>(value);
            if (m_options.standardEcho)
                out.answer.assign(frame.begin(), frame.end());
            else
                out.answer = rawReply(
                    {own, kWriteSingleRegister, static_cast<std::uint8_t>(kAddressRegister >> 8), next, 0x00, next});
            m_station = next;
            break;
        }
        const int offset = address - kFirstParameterRegister;
        if (offset < 0 || offset % 2 != 0 || offset / 2 >= kParameterRows) {
            out.answer = exceptionReply(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
            break;
        }
        // The board runs only at the rates it knows; another one would leave it deaf.
        const int row = offset / 2;
        if (row == kBaud - kFirstParameter && !isBoardRate(value)) {
            out.answer = exceptionReply(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
            break;
        }
        // libmodbus echoes and stores at 0x0A00 + 2i; the parameter itself lives in register 3 + i, and
        // 0x0A00 + 2i must keep reading as 0.
        out.answer = standardReply(frame, m_registers);
        m_registers->tab_registers[address] = 0;
        if (m_options.keepNothing)
            break;
        writeParameter(row, value);
        if (row == kBaud - kFirstParameter)
            out.rateAfter = value;
        break;
    }

    case kDeviceInformation: {
        // libmodbus does not know function 38: its receive would read four bytes of the eight and leave the
        // rest on the line, and its reply would be an exception. The framing (in the line loop) and this
        // answer are therefore done here by hand. A firmware without the function refuses it, or (as many
        // Modbus servers do with a function they do not know) never answers.
        if (m_options.infoReply == Options::InfoReply::Refuse) {
            out.answer = exceptionReply(frame, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
            break;
        }
        if (m_options.infoReply == Options::InfoReply::Ignore) {
            out.verdict = Verdict::Silent;
            break;
        }
        if (word(frame, 2) != 0) {
            out.answer = exceptionReply(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
            break;
        }
        if (frame.size() != 8 || word(frame, 4) != 5) {
            out.answer = exceptionReply(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
            break;
        }
        std::vector<std::uint8_t> body{own, kDeviceInformation, 11};
        body.insert(body.end(), m_info.begin(), m_info.end());
        out.answer = rawReply(std::move(body));
        break;
    }

    default:
        out.answer = exceptionReply(frame, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
        break;
    }

    if (broadcast)
        out.answer.clear();
    return out;
}

void Board::writeParameter(int row, std::uint16_t raw)
{
    m_registers->tab_registers[kFirstParameter + row] = raw;
}

} // namespace sim
