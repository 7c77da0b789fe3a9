#pragma once

#include "rng.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Fault { Drop, Corrupt, Truncate, Garbage, Late };
constexpr int kFaultKinds = 5;

// Decides for each answer whether a fault hits it. Within every block of 100 answers exactly
// round(100 * P) of them, at seeded random places, carry the fault: the rate is exact over any whole
// number of blocks and still looks random. Each kind has its own schedule.
class FaultSchedule {
public:
    FaultSchedule(std::uint64_t seed, const std::array<double, kFaultKinds> &rates);

    // The faults of the next answer.
    std::array<bool, kFaultKinds> next();

private:
    static constexpr int kBlock = 100;
    Rng m_rng;
    std::array<int, kFaultKinds> m_perBlock{};
    std::array<std::array<bool, kBlock>, kFaultKinds> m_block{};
    int m_position = kBlock;
};

// What the faults did to one answer, for the log: the bytes that go on the line and a short note.
struct FaultedAnswer {
    std::vector<std::uint8_t> wire;
    std::string note; // "-" for none, else comma-separated: drop, corrupt=BYTE.BIT, truncate=KEPT, garbage=N, late
    bool dropped = false;
    bool late = false;
};

// Applies the chosen faults to an answer; the details (which bit, where to cut, the noise) are drawn from rng.
FaultedAnswer applyFaults(const std::vector<std::uint8_t> &answer, const std::array<bool, kFaultKinds> &faults,
                          Rng &rng);

} // namespace sim
