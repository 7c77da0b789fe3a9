/*
 * Sets up the main window over a fake port or over the simulated board and drives it for tests. On
 * the board, startBoard() has to come before openWindow(), because the window is created after
 * COM1 has been pointed at the path the board reported or at its link.
 */
#include "support/window_bench.h"

#include "serial/qt_comm_port.h"
#include "ui/hex_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int kMostPresses = 20;

} // namespace

QStringList gridTexts(const MainControls &ui)
{
    QStringList texts;
    for (const QLineEdit *box : ui.txtValue)
        texts << box->text();
    return texts;
}

QObject *lampInFront(const frmMain &window)
{
    // Raising a widget moves it to the end of its parent's child list, so the last child is on
    // top.
    return window.controls().Picture2->children().last();
}

WindowOnFake::WindowOnFake(bool open) : window(std::make_unique<frmMain>(port, messages))
{
    if (!open)
        port.setPortOpen(false);
    port.clearLog();
}

QString WindowOnFake::sent() const
{
    return ui().txtCommand->toPlainText();
}

void WindowOnFake::deliver(const QByteArray &bytes)
{
    // Every event the component raises is counted as a reception.
    const auto before = state().RecvCount;
    port.receive(bytes);
    if (state().RecvCount == before)
        port.raiseEvent(CommPort::Receive);
}

WindowOnBoard::WindowOnBoard(std::unique_ptr<CommPort> port)
    : m_port(port ? std::move(port) : std::make_unique<QtCommPort>()), m_com1Before(qgetenv("HT4730_COM1"))
{
}

WindowOnBoard::~WindowOnBoard()
{
    // The window was built on *m_port, so it has to go before the port does.
    m_window.reset();
    m_port.reset();
    // A null array means the variable was unset, which differs from set but empty.
    if (m_com1Before.isNull())
        qunsetenv("HT4730_COM1");
    else
        qputenv("HT4730_COM1", m_com1Before);
}

bool WindowOnBoard::start(const QStringList &boardArgs)
{
    return startBoard(boardArgs) && openWindow();
}

bool WindowOnBoard::startBoard(QStringList boardArgs)
{
    if (!boardArgs.contains(QStringLiteral("--log")))
        boardArgs << QStringLiteral("--log");
    // Recognises the link as two arguments, "--link" and then the path. With no path after it,
    // value() gives an empty string and openWindow() falls back to the board's own line.
    if (const qsizetype link = boardArgs.indexOf(QStringLiteral("--link")); link >= 0)
        m_link = boardArgs.value(link + 1);
    return board.start(boardArgs);
}

bool WindowOnBoard::openWindow()
{
    qputenv("HT4730_COM1", (m_link.isEmpty() ? board.linePath() : m_link).toLocal8Bit());
    m_window = std::make_unique<frmMain>(*m_port, messages);
    // A gateway's connection is made after start-up has run.
    return m_port->waitForOpen();
}

bool WindowOnBoard::pressSingleRead()
{
    // The cap turns a count that never catches up into a false result instead of an endless loop.
    for (int press = 0; press < kMostPresses; ++press) {
        ui().comDoOnce->click();
        if (ui().lblCounter->text().toLongLong() >= state().RecvCount)
            return state().ReplyKind == 1;
    }
    return false;
}
