#include "ctl/local_time.h"

#include <QDateTime>

namespace ctl {

std::string LocalClock::now()
{
    return at(QDateTime::currentMSecsSinceEpoch());
}

std::string LocalClock::at(std::int64_t msSinceEpoch)
{
    constexpr std::int64_t kOffsetRefreshMs = 60000;
    const qint64 ms = msSinceEpoch;
    if (m_offsetTakenAtMs < 0 || ms - m_offsetTakenAtMs >= kOffsetRefreshMs || ms < m_offsetTakenAtMs) {
        m_offsetSeconds = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
        m_offsetTakenAtMs = ms;
    }
    // With the offset: a file read in another zone, or across a change of summer time, still says when.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, m_offsetSeconds)
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

std::string localTimestamp()
{
    return LocalClock().now();
}

} // namespace ctl
