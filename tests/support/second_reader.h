#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Another program reading the same device as the tool. While started, it drains the line each time a read
// notifier of this thread on that device is about to run, so the tool wakes to find the bytes gone, as it
// does when a probe of another program races it. Once `taken` has grown, the tool's read has run too. The device is
// opened at construction: open it before the tool does, since the tool then asks the terminal to turn further openings
// away.
class SecondReader : public QObject {
public:
    explicit SecondReader(const QString &device);
    ~SecondReader() override;
    SecondReader(const SecondReader &) = delete;
    SecondReader &operator=(const SecondReader &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void start();
    void stop();
    // Everything this reader took from the line.
    QByteArray taken;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void drain();
    int m_fd = -1;
    bool m_started = false;
};
