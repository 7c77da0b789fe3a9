/*
 * Chooses which answers are damaged, then damages them. FaultSchedule deals out one set of flags
 * per answer from shuffled blocks, and applyFaults turns such a set into the bytes for the line
 * and a note for the log. Both take their randomness from an Rng, so adding, removing or
 * reordering a draw changes what a given seed reproduces.
 */
#include "faults.h"

#include <cmath>
#include <utility>

namespace sim {

FaultSchedule::FaultSchedule(std::uint64_t seed, const std::array<double, kFaultKinds> &rates) : m_rng(seed)
{
    // A rate becomes a whole count per block: 0.034 gives lround(3.4) = 3 answers in 100, and
    // 0.004 gives none.
    for (int k = 0; k < kFaultKinds; ++k)
        m_perBlock[k] = static_cast<int>(std::lround(rates[k] * kBlock));
}

std::array<bool, kFaultKinds> FaultSchedule::next()
{
    // m_position starts at kBlock, so the first call deals a block before reading from it.
    if (m_position == kBlock) {
        for (int k = 0; k < kFaultKinds; ++k) {
            auto &block = m_block[k];
            block.fill(false);
            for (int i = 0; i < m_perBlock[k]; ++i)
                block[i] = true;
            // Fisher-Yates with our own generator keeps the places the same on every platform.
            for (int i = kBlock - 1; i > 0; --i)
                std::swap(block[i], block[m_rng.below(static_cast<std::uint32_t>(i + 1))]);
        }
        m_position = 0;
    }
    std::array<bool, kFaultKinds> faults{};
    for (int k = 0; k < kFaultKinds; ++k)
        faults[k] = m_block[k][m_position];
    ++m_position;
    return faults;
}

FaultedAnswer applyFaults(const std::vector<std::uint8_t> &answer, const std::array<bool, kFaultKinds> &faults,
                          Rng &rng)
{
    FaultedAnswer out;
    out.wire = answer;
    std::string note;
    auto add = [&note](const std::string &part) { note += (note.empty() ? "" : ",") + part; };

    // Returns before a draw from rng; wire still holds the whole answer, so the dropped flag is
    // what tells.
    if (faults[static_cast<int>(Fault::Drop)]) {
        out.dropped = true;
        out.note = "drop";
        return out;
    }
    if (faults[static_cast<int>(Fault::Corrupt)] && !out.wire.empty()) {
        std::uint32_t index = rng.below(static_cast<std::uint32_t>(out.wire.size()));
        std::uint32_t bit = rng.below(8);
        out.wire[index] = static_cast<std::uint8_t>(out.wire[index] ^ (1u << bit));
        add("corrupt=" + std::to_string(index) + "." + std::to_string(bit));
    }
    // At least one byte stays and one goes: 8 bytes keep 1 + below(7), that is 1 to 7.
    if (faults[static_cast<int>(Fault::Truncate)] && out.wire.size() > 1) {
        std::uint32_t kept = 1 + rng.below(static_cast<std::uint32_t>(out.wire.size() - 1));
        out.wire.resize(kept);
        add("truncate=" + std::to_string(kept));
    }
    if (faults[static_cast<int>(Fault::Garbage)]) {
        std::uint32_t count = 1 + rng.below(4);
        std::vector<std::uint8_t> noise;
        for (std::uint32_t i = 0; i < count; ++i)
            noise.push_back(static_cast<std::uint8_t>(rng.below(256)));
        // Inserted after the other damage, so the byte index in a corrupt note counts from the
        // answer's own first byte.
        out.wire.insert(out.wire.begin(), noise.begin(), noise.end());
        add("garbage=" + std::to_string(count));
    }
    if (faults[static_cast<int>(Fault::Late)]) {
        out.late = true;
        add("late");
    }
    out.note = note.empty() ? "-" : note;
    return out;
}

} // namespace sim
