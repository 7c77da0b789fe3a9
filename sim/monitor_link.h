#pragma once

#include "line.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// A second pseudo-terminal that carries a copy of every byte on the line, both directions, laid out in time
// as the wire carries them: ten bits a byte at the line's rate, and a new frame at its own time but never
// before the last one has left. A listener (a bus monitor) on it sees the gaps that split frames even when
// the line itself is not paced. Bytes nobody reads are lost, as on a wire without a listener.
class MonitorLink {
public:
    explicit MonitorLink(const std::string &link);
    ~MonitorLink();
    MonitorLink(const MonitorLink &) = delete;
    MonitorLink &operator=(const MonitorLink &) = delete;

    const std::string &path() const { return m_path; }

    // bytes went on the line at monotonic time at (seconds) and rate; fromBoard tells the direction.
    void copy(std::span<const std::uint8_t> bytes, double at, int rate, bool fromBoard);

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        double at = 0;
        int rate = 9600;
        bool fromBoard = false;
    };
    void run();
    void writeNow(std::uint8_t byte) const;

    Line m_line;
    std::string m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Chunk> m_queue;
    std::size_t m_queued = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_writer;
};

} // namespace sim
