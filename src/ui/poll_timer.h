#pragma once

#include <QObject>
#include <QTimer>

// A periodic timer with an interval and an enabled flag, as the poll loop expects: it ticks while it is
// enabled and its interval is above 0. (A QTimer with interval 0 would fire on every event-loop pass.)
class PollTimer : public QObject {
    Q_OBJECT

public:
    explicit PollTimer(QObject *parent = nullptr);

    void setInterval(int milliseconds);
    int interval() const { return m_interval; }
    void setEnabled(bool enabled);
    bool enabled() const { return m_enabled; }
    bool isTicking() const { return m_timer.isActive(); }

signals:
    void Timer();

private:
    void apply();

    QTimer m_timer;
    int m_interval = 0;
    bool m_enabled = true;
};
