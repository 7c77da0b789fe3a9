/*
 * Both setters store their value and reapply the pair to one QTimer, so they may be called in
 * either order.
 */
#include "ui/poll_timer.h"

PollTimer::PollTimer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PollTimer::Timer);
}

void PollTimer::setInterval(int milliseconds)
{
    m_interval = milliseconds;
    apply();
}

void PollTimer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    apply();
}

void PollTimer::apply()
{
    // Enabled at interval 0 it stays stopped; setInterval(500) then starts it.
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval); // restarts the period, as a newly enabled timer does
    else
        m_timer.stop();
}
