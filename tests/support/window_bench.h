#pragma once

// The window with a port under it, as the window's tests set it up: on the recording fake, or on the
// virtual board's own line.
#include "app/frm_main.h"
#include "support/board_log.h"
#include "support/fake_comm_port.h"
#include "support/recording_messages.h"
#include "support/sim_process.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// What the grid's ten value boxes show, row 0 first.
QStringList gridTexts(const MainControls &ui);
// The lamp last brought to the front is the one seen.
QObject *lampInFront(const frmMain &window);

// The window over the fake, COM1 opened at start-up (closed again when `open` is false), the start-up
// traffic cleared from the fake's log.
class WindowOnFake {
public:
    explicit WindowOnFake(bool open = true);

    FakeCommPort port;
    RecordingMessages messages;
    std::unique_ptr<frmMain> window;

    const MainControls &ui() const { return window->controls(); }
    const WindowState &state() const { return window->state(); }
    QString lamp() const { return lampInFront(*window)->objectName(); }
    // The request the window last showed as sent.
    QString sent() const;
    QStringList grid() const { return gridTexts(ui()); }
    // Hands the bytes to the window as the bytes of one receive event, whatever the armed threshold: the
    // component raises no event for fewer bytes than the threshold, so one is raised for them then.
    void deliver(const QByteArray &bytes);
};

// The virtual board on a line of its own and the window started on COM1 = that line: the board's link
// (--link) when it is given one, since a link outlives the board's unplugging. COM1 names it for the bench's
// whole life, so the window finds the board again when it opens the port anew.
class WindowOnBoard {
public:
    // The window over the serial line; a test of another component (the one that also reaches gateways)
    // hands in its own.
    explicit WindowOnBoard(std::unique_ptr<CommPort> port = {});
    ~WindowOnBoard();
    WindowOnBoard(const WindowOnBoard &) = delete;
    WindowOnBoard &operator=(const WindowOnBoard &) = delete;

    // Starts the board with these options (and --log, so that the board's log tells what it sent), then the
    // window; true once COM1 is open.
    bool start(const QStringList &boardArgs);
    // The two steps of start, for a test that does something on the line between them.
    bool startBoard(QStringList boardArgs);
    bool openWindow();

    SimProcess board;
    RecordingMessages messages;

    CommPort &port() const { return *m_port; }
    frmMain &window() const { return *m_window; }
    const MainControls &ui() const { return m_window->controls(); }
    const WindowState &state() const { return m_window->state(); }
    QString lamp() const { return lampInFront(*m_window)->objectName(); }
    QStringList grid() const { return gridTexts(ui()); }
    QList<BoardLogLine> boardLog() { return parseBoardLog(board.output()); }

    // "单次" pressed as a technician would until the read goes out: answers to configuration commands count
    // as receptions but not as reads, so the read waits until the read count has caught up. True when the
    // answer taken was a register read's.
    bool pressSingleRead();

private:
    std::unique_ptr<CommPort> m_port;
    std::unique_ptr<frmMain> m_window;
    QByteArray m_com1Before;
    QString m_link;
};
