#pragma once

#include "options.h"
#include "rng.h"

#include <cstdint>
#include <span>
#include <vector>

// libmodbus's own type names, declared here so that its header stays out of this one.
struct _modbus;           // NOLINT(bugprone-reserved-identifier)
struct _modbus_mapping_t; // NOLINT(bugprone-reserved-identifier)

namespace sim {

// The display board: its registers, its station address and its answers to one request frame.
//
// Holding registers 0 to 9: temperature, humidity (hundredths, a negative value v as v + 65535), alarm state
// (bit 0 temperature above its upper limit, bit 1 below its lower, bits 2 and 3 the same for humidity), the
// temperature and humidity calibration, the temperature upper and lower and humidity upper and lower alarm
// limits, the baud rate. Parameters 3 to 9 hold the raw value last written to 0x0A00 + 2 * i. Every register
// from 10 to 65535 reads as 0.
class Board {
public:
    // index tells the boards of one run apart: each drifts on a path of its own.
    Board(const Options &options, const BoardSpec &spec, int index = 0);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    enum class Verdict { Answered, Silent, NotMine };
    struct Outcome {
        Verdict verdict = Verdict::Silent;
        std::vector<std::uint8_t> answer;
        int rateAfter = 0; // a baud write: the rate the board runs at once its echo has left
    };

    // frame: one complete request whose CRC has been checked. now: monotonic seconds.
    Outcome handle(std::span<const std::uint8_t> frame, double now);

    int station() const { return m_station; }
    int rate() const { return m_rate; }
    void setRate(int rate) { m_rate = rate; }
    const std::string &info() const { return m_info; }

private:
    void updateMeasurements(double now);
    void writeParameter(int row, std::uint16_t raw);
    std::vector<std::uint8_t> standardReply(std::span<const std::uint8_t> frame, _modbus_mapping_t *mapping);
    std::vector<std::uint8_t> exceptionReply(std::span<const std::uint8_t> frame, unsigned code);
    std::vector<std::uint8_t> takeReply();
    std::vector<std::uint8_t> rawReply(std::vector<std::uint8_t> body) const;

    int m_station;
    int m_rate;
    bool m_refuseWrites;
    std::string m_info;
    Options m_options;
    Rng m_drift;
    double m_start = -1;
    long m_step = 0;
    double m_temperature; // sensor values, before calibration
    double m_humidity;
    double m_temperatureCentre;
    double m_humidityCentre;

    _modbus *m_ctx = nullptr;
    _modbus_mapping_t *m_registers = nullptr;
    _modbus_mapping_t *m_addressRegister = nullptr;
    int m_replyPipe[2] = {-1, -1};
};

} // namespace sim
