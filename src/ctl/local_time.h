#pragma once

#include <cstdint>
#include <string>

namespace ctl {

// The one time format of every file ht4730ctl writes (log, record): the local time with milliseconds and
// the offset from UTC, ISO 8601 ("2026-03-01T14:05:09.120+08:00", "...Z" at UTC). Looking the local zone up
// costs several file lookups, too many for every read at a short period: a clock takes the offset once a
// minute, so a change of summer time shows in its rows within a minute.
class LocalClock {
public:
    std::string now();
    // A moment given in milliseconds since the epoch (not long past: the offset is that of its minute here).
    std::string at(std::int64_t msSinceEpoch);

private:
    std::int64_t m_offsetTakenAtMs = -1;
    int m_offsetSeconds = 0;
};

// The time now in that format, for a row written now and then.
std::string localTimestamp();

} // namespace ctl
