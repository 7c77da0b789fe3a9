#include "monitor_link.h"

#include "server.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unistd.h>

namespace sim {

namespace {

// Beyond this many bytes waiting, new copies are lost: the writer only falls behind when nobody reads.
constexpr std::size_t kMaxQueued = 1 << 16;

void sleepUntil(double when)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(std::floor(when));
    ts.tv_nsec = static_cast<long>((when - std::floor(when)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

} // namespace

MonitorLink::MonitorLink(const std::string &link) : m_line("", link)
{
    m_path = m_line.plug(9600);
    m_writer = std::thread([this] { run(); });
}

MonitorLink::~MonitorLink()
{
    {
        std::lock_guard lock(m_mutex); // no wake-up lost between the writer's look and its wait
        m_stop = true;
    }
    m_wake.notify_all();
    m_writer.join();
}

void MonitorLink::copy(std::span<const std::uint8_t> bytes, double at, int rate, bool fromBoard)
{
    if (bytes.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_queued + bytes.size() > kMaxQueued)
            return;
        m_queue.push_back(Chunk{{bytes.begin(), bytes.end()}, at, rate > 0 ? rate : 9600, fromBoard});
        m_queued += bytes.size();
    }
    m_wake.notify_one();
}

void MonitorLink::writeNow(std::uint8_t byte) const
{
    // Non-blocking: a byte that finds no room is lost.
    if (m_line.fd() >= 0)
        (void)::write(m_line.fd(), &byte, 1);
}

void MonitorLink::run()
{
    double freeAt = 0; // when the last byte copied has left the wire
    bool lastFromBoard = false;
    for (;;) {
        Chunk chunk;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            chunk = std::move(m_queue.front());
            m_queue.pop_front();
            m_queued -= chunk.bytes.size();
        }
        const double byteTime = 10.0 / chunk.rate;
        // The other side answers only after the line has been silent for 3.5 characters; a piece of the
        // same side that came while the last was still going out follows on without a gap.
        const double silence = std::max(3.5 * byteTime, 0.00175);
        double start = chunk.at;
        if (chunk.fromBoard != lastFromBoard)
            start = std::max(start, freeAt + silence);
        else
            start = std::max(start, freeAt);
        for (std::size_t i = 0; i < chunk.bytes.size() && !m_stop; ++i) {
            sleepUntil(start + static_cast<double>(i + 1) * byteTime);
            writeNow(chunk.bytes[i]);
        }
        // A writer woken late has just caught up in a burst: the silence before the next frame counts from
        // its last byte as it really went out, or a stall of this thread would run two frames together.
        freeAt = std::max(start + static_cast<double>(chunk.bytes.size()) * byteTime, monotonicNow());
        lastFromBoard = chunk.fromBoard;
    }
}

} // namespace sim
