// The window on COM1 = an Ethernet gateway on 127.0.0.1 (HT4730_COM1=modbus-tcp://...): the virtual board
// behind its Modbus TCP port, the window over the real serial layer as the program builds it.
#include "app/frm_main.h"
#include "serial/port_names.h"
#include "serial/routed_comm_port.h"
#include "serial/tcp_link.h"
#include "support/board_log.h"
#include "support/held_gateway.h"
#include "support/recording_messages.h"
#include "support/sim_process.h"
#include "support/unanswering_gateway.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"
#include "ui/poll_timer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 10000;
// Long enough for a dozen ticks of a 50 ms poll.
constexpr int kQuietMs = 600;
const QString kPortClosedMessage = QStringLiteral("打开串口出错，请确定串口是否已被占用");
const QString kOpenFailedMessage = QStringLiteral("串口已打开或被占用！");

// The board behind its gateway, and the window started on COM1 = that gateway.
struct Bench : WindowOnBoard {
    QList<std::int16_t> events;

    Bench() : WindowOnBoard(std::make_unique<RoutedCommPort>())
    {
        QObject::connect(&port(), &CommPort::OnComm, &port(), [this] { events << port().commEvent(); });
    }
    RoutedCommPort &routed() const { return static_cast<RoutedCommPort &>(port()); }
    bool start(QStringList boardArgs)
    {
        boardArgs << QStringLiteral("--temp") << QStringLiteral("23.45") << QStringLiteral("--hum")
                  << QStringLiteral("56.7");
        return WindowOnBoard::start(boardArgs) && routed().throughGateway();
    }
};

// COM1 stands for the gateway while this lives.
struct Com1Is {
    explicit Com1Is(const QString &url) { qputenv("HT4730_COM1", url.toLocal8Bit()); }
    ~Com1Is() { qunsetenv("HT4730_COM1"); }
    Com1Is(const Com1Is &) = delete;
    Com1Is &operator=(const Com1Is &) = delete;
};

} // namespace

class GatewayWindowTest : public QObject {
    Q_OBJECT

private slots:
    void read_write_and_address_through_the_gateway_data();
    void read_write_and_address_through_the_gateway();
    void gateway_closing_is_reported_once();
    void refused_connection_names_its_reason();
    void opening_is_shown_until_it_ends_data();
    void opening_is_shown_until_it_ends();
    void start_up_opening_that_fails_stays_silent();
    void steps_around_an_opening_that_ends_later_data();
    void steps_around_an_opening_that_ends_later();
    void polling_across_a_reopening_data();
    void polling_across_a_reopening();
    void presses_while_reopening_data();
    void presses_while_reopening();
};

// Both kinds of gateway; paced, the answer leaves the gateway's line a byte at a time at 9600 baud (RTU over
// TCP then passes it on in as many pieces), or whole once its last byte is in (Modbus TCP).
void GatewayWindowTest::read_write_and_address_through_the_gateway_data()
{
    QTest::addColumn<QStringList>("boardArgs");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("Modbus TCP") << QStringList{"--modbus-tcp", "0"} << "modbus-tcp";
    QTest::newRow("Modbus TCP, paced") << QStringList{"--modbus-tcp", "0", "--pace"} << "modbus-tcp";
    QTest::newRow("RTU over TCP, paced") << QStringList{"--tcp", "0", "--pace"} << "tcp";
}

void GatewayWindowTest::read_write_and_address_through_the_gateway()
{
    QFETCH(QStringList, boardArgs);
    QFETCH(QString, scheme);
    Bench bench;
    QVERIFY2(bench.start(boardArgs), qPrintable(bench.board.errors()));
    const auto &ui = bench.ui();
    const QString url = bench.board.linePath();
    QVERIFY2(url.startsWith(scheme + QStringLiteral("://127.0.0.1:")), qPrintable(url));
    QCOMPARE(portToolTip(1), QStringLiteral("COM1: %1 (set by HT4730_COM1)").arg(url));
    QVERIFY2(ui.Combo2->toolTip().contains(QLatin1String("does nothing to the line")),
             qPrintable(ui.Combo2->toolTip()));

    // One single read fills the grid: the RTU frame the window waits for, CRC included.
    ui.comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[9]->text(), QStringLiteral("9600"), kWaitMs);
    QCOMPARE(ui.txtValue[0]->text(), QStringLiteral("23.45"));
    QCOMPARE(ui.txtValue[1]->text(), QStringLiteral("56.70"));
    QVERIFY(ui.txtState->toPlainText().startsWith(QStringLiteral(" 01 03 14 09 29 16 26")));
    QCOMPARE(lampInFront(bench.window()), static_cast<QObject *>(ui.imgConnected));

    // A parameter write: the board's echo comes back as on its line.
    ui.txtValue[5]->setText(QStringLiteral("55.5"));
    ui.cmdSet[2]->click();
    QCOMPARE(ui.txtCommand->toPlainText(), QStringLiteral("01 06 0A 04 15 AE 44 FF "));
    QTRY_VERIFY_WITH_TIMEOUT(ui.txtState->toPlainText().startsWith(QStringLiteral(" 01 06 0A 04 15 AE")), kWaitMs);

    // The address read to station 250 reaches the board as unit 250 and names station 1.
    ui.txtStationID->setText(QStringLiteral("9"));
    ui.cmdReadAdd->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtStationID->text(), QStringLiteral("1"), kWaitMs);
    QVERIFY(ui.txtState->toPlainText().startsWith(QStringLiteral(" 01 03 02 00 01")));

    // The write took: the next read shows it.
    ui.txtValue[5]->clear();
    QVERIFY(bench.pressSingleRead());
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[5]->text(), QStringLiteral("55.50"), kWaitMs);
    QVERIFY(bench.messages.shown.isEmpty());
    if (scheme == QLatin1String("modbus-tcp"))
        QCOMPARE(bench.routed().gateway()->droppedAnswers(), modbus::MbapAnswerReader::Counts({4, 0, 0}));
}

// The gateway closes the connection while the window polls: one message, the loop held, PortLost once.
void GatewayWindowTest::gateway_closing_is_reported_once()
{
    Bench bench;
    QVERIFY2(bench.start({QStringLiteral("--modbus-tcp"), QStringLiteral("0"), QStringLiteral("--close-after"),
                          QStringLiteral("5")}),
             qPrintable(bench.board.errors()));
    const auto &ui = bench.ui();
    ui.txtTimerSet->setText(QStringLiteral("50"));
    ui.cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.messages.shown.isEmpty(), kWaitMs);
    QCOMPARE(bench.messages.texts(), QStringList{kPortClosedMessage});
    QCOMPARE(ui.txtValue[0]->text(), QStringLiteral("23.45"));
    QVERIFY(!bench.port().portOpen());
    QCOMPARE(bench.events.count(CommPort::PortLost), 1);
    QCOMPARE(bench.events.count(CommPort::Receive), 5);

    QTest::qWait(kQuietMs);
    QCOMPARE(bench.messages.shown.size(), 1);
    QCOMPARE(bench.events.count(CommPort::PortLost), 1);
    QCOMPARE(lampInFront(bench.window()), static_cast<QObject *>(ui.imgNotConnected));

    // The open button connects again.
    ui.cmdCom->click();
    QTRY_VERIFY_WITH_TIMEOUT(bench.port().portOpen(), kWaitMs);
    QCOMPARE(bench.messages.shown.size(), 1);
}

// A gateway nobody listens at: the open button's message with the system's reason below it.
void GatewayWindowTest::refused_connection_names_its_reason()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString url = QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    qputenv("HT4730_COM1", url.toLocal8Bit());
    RoutedCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    QVERIFY(messages.shown.isEmpty()); // start-up stays silent
    window.controls().cmdCom->click();
    qunsetenv("HT4730_COM1");
    QTRY_COMPARE_WITH_TIMEOUT(messages.texts(), QStringList{QStringLiteral("串口已打开或被占用！")}, kWaitMs);
    QCOMPARE(messages.shown.first().detail, QStringLiteral("connection refused (%1)").arg(url));
    QCOMPARE(lampInFront(window), static_cast<QObject *>(window.controls().imgNotConnected));
}

// A gateway that does not answer the connection at once: the open button returns with the port still
// opening, the yellow lamp and its tooltip say so, and the end of the opening finishes the button's steps;
// the close button or another press meanwhile take over.
void GatewayWindowTest::opening_is_shown_until_it_ends_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("the gateway answers") << "answers";
    QTest::newRow("the gateway never answers") << "never";
    QTest::newRow("closed meanwhile") << "close";
    QTest::newRow("pressed again meanwhile") << "again";
}

void GatewayWindowTest::opening_is_shown_until_it_ends()
{
    QFETCH(QString, then);
    UnansweringGateway gateway;
    QVERIFY(gateway.ready());
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(gateway.port());
    const Com1Is com1(url);
    RoutedCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    const auto &ui = window.controls();
    const QString caption = ui.ImgYellow->accessibleName();
    // Start-up's own opening is under way; the press gives it up and opens again.
    QVERIFY(port.portOpening());
    ui.cmdCom->click();
    QVERIFY(port.portOpening());
    QVERIFY(!port.portOpen());
    QCOMPARE(lampInFront(window), static_cast<QObject *>(ui.ImgYellow));
    QCOMPARE(ui.ImgYellow->toolTip(), caption + QStringLiteral("\nopening COM1: ") + url);
    QVERIFY(messages.shown.isEmpty());

    if (then == QLatin1String("answers")) {
        gateway.makeRoom();
        QTRY_VERIFY_WITH_TIMEOUT(port.portOpen(), kWaitMs);
        QCOMPARE(lampInFront(window), static_cast<QObject *>(ui.imgConnected));
        QVERIFY(messages.shown.isEmpty());
    } else if (then == QLatin1String("never") || then == QLatin1String("again")) {
        if (then == QLatin1String("again")) {
            ui.cmdCom->click();
            QVERIFY(port.portOpening());
            QCOMPARE(lampInFront(window), static_cast<QObject *>(ui.ImgYellow));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!messages.shown.isEmpty(), kWaitMs);
        QCOMPARE(messages.texts(), QStringList{QStringLiteral("串口已打开或被占用！")});
        QCOMPARE(messages.shown.first().detail, QStringLiteral("no connection within 3 s (%1)").arg(url));
        QCOMPARE(lampInFront(window), static_cast<QObject *>(ui.imgNotConnected));
        QVERIFY(!port.portOpening());
    } else {
        ui.Command1->click();
        QVERIFY(!port.portOpening());
        QCOMPARE(lampInFront(window), static_cast<QObject *>(ui.imgNotConnected));
    }
    QCOMPARE(ui.ImgYellow->toolTip(), caption);
    // Past the connection's limit nothing more comes of the openings given up.
    QTest::qWait(TcpLink::kDefaultConnectTimeoutMs + kQuietMs);
    QVERIFY(messages.shown.size() <= 1);
    QCOMPARE(port.portOpen(), then == QLatin1String("answers"));
}

// Start-up's port choice on a gateway that never answers: the yellow lamp while it opens, then the lamp it
// found, no message, and the poll may run (it reports the closed port itself).
void GatewayWindowTest::start_up_opening_that_fails_stays_silent()
{
    UnansweringGateway gateway;
    QVERIFY(gateway.ready());
    const Com1Is com1(QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(gateway.port()));
    RoutedCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    const auto &ui = window.controls();
    QVERIFY(port.portOpening());
    QCOMPARE(lampInFront(window), static_cast<QObject *>(ui.ImgYellow));
    QTRY_VERIFY_WITH_TIMEOUT(!port.portOpening(), kWaitMs);
    QVERIFY(!port.portOpen());
    QCOMPARE(lampInFront(window), static_cast<QObject *>(ui.imgNotConnected));
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(window.state().PollEnabled, kTrue);
}

// Each handler that opens the port, on the fake whose openings end later: what it sets before it returns,
// the yellow lamp meanwhile, and what the end of the opening adds (the lamp, the message) with nothing more
// asked of the component.
void GatewayWindowTest::steps_around_an_opening_that_ends_later_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("lampAfter");
    QTest::addColumn<int>("messages");
    QTest::addColumn<bool>("polls");
    const QStringList openButton{"PortOpen=False", "PortOpen=True"};
    const QStringList portChoice{"PortOpen=False", "CommPort=2",   "Settings=9600,N,8,1",
                                 "PortOpen=True",  "RThreshold=1", "InputMode=1"};
    const QStringList baudChoice{"PortOpen=False", "Settings=19200,N,8,1", "PortOpen=True"};
    QTest::newRow("open button, opened") << "open" << true << openButton << "imgConnected" << 0 << true;
    QTest::newRow("open button, failed") << "open" << false << openButton << "imgNotConnected" << 1 << true;
    // The port and baud choices leave the lamp as they found it: red from start-up. A failed reopening for
    // another rate holds the poll, which would otherwise report the closed port once more.
    QTest::newRow("port choice, opened") << "port" << true << portChoice << "imgNotConnected" << 0 << true;
    QTest::newRow("port choice, failed") << "port" << false << portChoice << "imgNotConnected" << 0 << true;
    QTest::newRow("baud choice, opened") << "baud" << true << baudChoice << "imgNotConnected" << 0 << true;
    QTest::newRow("baud choice, failed") << "baud" << false << baudChoice << "imgNotConnected" << 1 << false;
}

void GatewayWindowTest::steps_around_an_opening_that_ends_later()
{
    QFETCH(QString, handler);
    QFETCH(bool, opens);
    QFETCH(QStringList, steps);
    QFETCH(QString, lampAfter);
    QFETCH(int, messages);
    QFETCH(bool, polls);
    WindowOnFake bench;
    bench.port.slowOpenings = true;
    const auto &ui = bench.ui();
    if (handler == QLatin1String("open"))
        ui.cmdCom->click();
    else if (handler == QLatin1String("port"))
        bench.window->selectListIndex(ui.Combo1, 1);
    else
        bench.window->selectListIndex(ui.Combo2, ui.Combo2->findText(QStringLiteral("19200")));
    QCOMPARE(bench.port.log, steps);
    QVERIFY(bench.port.portOpening());
    QCOMPARE(bench.lamp(), QStringLiteral("ImgYellow"));
    QVERIFY(ui.ImgYellow->toolTip().endsWith(QStringLiteral("\nopening COM%1: fake").arg(bench.state().CommNum)));
    QVERIFY(bench.messages.shown.isEmpty());

    bench.port.finishOpening(opens);

    QCOMPARE(bench.port.log, steps);
    QCOMPARE(bench.port.portOpen(), opens);
    QCOMPARE(bench.lamp(), lampAfter);
    QCOMPARE(bench.messages.shown.size(), messages);
    if (messages > 0)
        QCOMPARE(bench.messages.texts(), QStringList{QStringLiteral("串口已打开或被占用！")});
    QCOMPARE(ui.ImgYellow->toolTip(), ui.ImgYellow->accessibleName());
    QCOMPARE(bench.state().PollEnabled, polls ? kTrue : kFalse);
}

// Polling the board behind a gateway, the technician chooses another rate: the reopening connects in the
// background and the gateway holds the connection a while. The ticks meanwhile send nothing and say nothing;
// a read pressed meanwhile and the address read pressed after it (which takes over) wait for the opening. Let
// in, the address read goes out and the poll goes on; never let in, the open failure is told once and the
// poll is held.
void GatewayWindowTest::polling_across_a_reopening_data()
{
    QTest::addColumn<QStringList>("boardArgs");
    QTest::addColumn<bool>("letIn");
    for (const bool letIn : {true, false}) {
        const char *end = letIn ? "let in" : "never let in";
        QTest::addRow("RTU over TCP, %s", end) << QStringList{"--tcp", "0"} << letIn;
        QTest::addRow("RTU over TCP, paced, %s", end) << QStringList{"--tcp", "0", "--pace"} << letIn;
        QTest::addRow("Modbus TCP, paced, %s", end) << QStringList{"--modbus-tcp", "0", "--pace"} << letIn;
    }
}

void GatewayWindowTest::polling_across_a_reopening()
{
    QFETCH(QStringList, boardArgs);
    QFETCH(bool, letIn);
    SimProcess board;
    QVERIFY2(board.start(boardArgs << QStringLiteral("--log") << QStringLiteral("--temp") << QStringLiteral("23.45")),
             qPrintable(board.errors()));
    const QUrl behind(board.linePath());
    HeldGateway gateway(static_cast<quint16>(behind.port()));
    QVERIFY(gateway.ready());
    gateway.letIn();
    const QString url = QStringLiteral("%1://127.0.0.1:%2").arg(behind.scheme()).arg(gateway.port());
    const Com1Is com1(url);
    RoutedCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    const auto &ui = window.controls();
    QVERIFY(port.waitForOpen());

    // Six ticks in the quiet span, each with time for a paced answer.
    ui.txtTimerSet->setText(QStringLiteral("100"));
    ui.cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.state().RecvCount >= 4, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[0]->text(), QStringLiteral("23.45"), kWaitMs);
    // Nothing on its way while the gateway is held (holding it takes the test's thread a second), then the
    // poll again.
    ui.cmdStopOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(lampInFront(window), static_cast<QObject *>(ui.imgConnected), kWaitMs);
    gateway.hold();
    ui.cmdOneM->click();
    window.selectListIndex(ui.Combo2, ui.Combo2->findText(QStringLiteral("19200")));
    QVERIFY(port.portOpening());
    const QString requests = ui.lblCounter->text();
    const QString sentText = ui.txtCommand->toPlainText();
    const auto received = window.state().RecvCount;
    const auto heard = loggedFrames(board.output(), QStringLiteral("rx")).size();
    ui.txtValue[0]->clear();
    ui.comDoOnce->click();
    ui.cmdReadAdd->click();
    QTest::qWait(kQuietMs);

    QVERIFY(port.portOpening());
    QCOMPARE(messages.texts(), QStringList{});
    QCOMPARE(ui.lblCounter->text(), requests);
    QCOMPARE(window.state().RecvCount, received);
    QCOMPARE(ui.txtCommand->toPlainText(), sentText);
    QCOMPARE(lampInFront(window), static_cast<QObject *>(ui.ImgYellow));
    QCOMPARE(window.state().PollEnabled, kTrue);
    QCOMPARE(loggedFrames(board.output(), QStringLiteral("rx")).size(), heard);

    if (letIn) {
        gateway.letIn();
        QTRY_VERIFY_WITH_TIMEOUT(port.portOpen(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(loggedFrames(board.output(), QStringLiteral("rx")).size() >= heard + 4, kWaitMs);
        const QStringList after = loggedFrames(board.output(), QStringLiteral("rx")).mid(heard);
        QCOMPARE(after.first(), QStringLiteral("FA 03 00 00 00 01 91 81"));
        QCOMPARE(after.count(QStringLiteral("FA 03 00 00 00 01 91 81")), 1);
        QCOMPARE(after.last(), QStringLiteral("01 03 00 00 00 0A C5 CD"));
        QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[0]->text(), QStringLiteral("23.45"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(window.state().RecvCount >= received + 3, kWaitMs);
        QCOMPARE(messages.texts(), QStringList{});
        QCOMPARE(window.state().PollEnabled, kTrue);
        QVERIFY(window.pollTimer().isTicking());
        // The answer to the last read brings the green lamp.
        ui.cmdStopOnce->click();
        QTRY_COMPARE_WITH_TIMEOUT(lampInFront(window), static_cast<QObject *>(ui.imgConnected), kWaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!messages.shown.isEmpty(), kWaitMs);
        QCOMPARE(messages.texts(), QStringList{kOpenFailedMessage});
        QCOMPARE(messages.shown.first().detail, QStringLiteral("no connection within 3 s (%1)").arg(url));
        QCOMPARE(lampInFront(window), static_cast<QObject *>(ui.imgNotConnected));
        QCOMPARE(window.state().PollEnabled, kFalse);
        QTest::qWait(kQuietMs);
        QVERIFY(!port.portOpen() && !port.portOpening());
        QCOMPARE(messages.shown.size(), 1);
        QCOMPARE(ui.lblCounter->text(), requests);
        QCOMPARE(window.state().RecvCount, received);
        QCOMPARE(loggedFrames(board.output(), QStringLiteral("rx")).size(), heard);
    }
}

// On the fake whose openings end later: the baud choice (or the port choice) reopens the port while polling,
// and a tick or a command meets the opening. Nothing is asked of the component until the opening ends; opened,
// the command's own steps follow as they would on an open port (a tick is passed over, the next one reads).
// A failed reopening for another rate is told once, the poll held and the command dropped; the port choice's
// silent failure leaves the command to find the closed port, as it would had the opening failed at once.
void GatewayWindowTest::presses_while_reopening_data()
{
    QTest::addColumn<QString>("reopener");
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<bool>("polls");
    const auto steps = [](int threshold, const char *frame) {
        return QStringList{"InBufferCount=0",
                           "InputLen=0",
                           "InputMode=1",
                           "RThreshold=0",
                           QStringLiteral("RThreshold=%1").arg(threshold),
                           QStringLiteral("Output=") + frame};
    };
    const QStringList read = steps(25, "01 03 00 00 00 0A C5 CD");
    const QStringList none;
    const QStringList openFailed{kOpenFailedMessage};
    QTest::newRow("tick, opened") << "baud"
                                  << "tick" << true << read << none << true;
    QTest::newRow("comDoOnce, opened") << "baud"
                                       << "comDoOnce" << true << read << none << true;
    QTest::newRow("cmdSet(0), opened") << "baud"
                                       << "cmdSet(0)" << true << steps(8, "01 06 0A 00 00 96 0A 7C") << none << true;
    QTest::newRow("cmdReadAdd, opened") << "baud"
                                        << "cmdReadAdd" << true << steps(7, "FA 03 00 00 00 01 91 81") << none << true;
    QTest::newRow("cmdChangeID, opened") << "baud"
                                         << "cmdChangeID" << true << steps(8, "01 06 0B 00 00 05 4B ED") << none
                                         << true;
    QTest::newRow("Command2, opened") << "baud"
                                      << "Command2" << true << steps(16, "01 26 00 00 00 05 C8 0E") << none << true;
    for (const char *press : {"tick", "comDoOnce", "cmdSet(0)", "cmdReadAdd", "cmdChangeID", "Command2"})
        QTest::addRow("%s, failed", press) << "baud" << press << false << none << openFailed << false;
    QTest::newRow("port choice, cmdReadAdd, opened")
        << "port"
        << "cmdReadAdd" << true << steps(7, "FA 03 00 00 00 01 91 81") << none << true;
    QTest::newRow("port choice, tick, failed") << "port"
                                               << "tick" << false << none << QStringList{kPortClosedMessage} << false;
    QTest::newRow("port choice, comDoOnce, failed")
        << "port"
        << "comDoOnce" << false << none << QStringList{kPortClosedMessage} << false;
    // Its frame made and shown, nothing written, the red lamp; the poll's next tick reports the closed port.
    QTest::newRow("port choice, cmdReadAdd, failed")
        << "port"
        << "cmdReadAdd" << false << steps(7, "FA 03 00 00 00 01 91 81").mid(0, 5) << none << true;
}

void GatewayWindowTest::presses_while_reopening()
{
    QFETCH(QString, reopener);
    QFETCH(QString, press);
    QFETCH(bool, opens);
    QFETCH(QStringList, after);
    QFETCH(QStringList, told);
    QFETCH(bool, polls);
    WindowOnFake bench;
    auto &window = *bench.window;
    const auto &ui = bench.ui();
    ui.txtValue[3]->setText(QStringLiteral("1.5"));
    ui.txtSetID[1]->setText(QStringLiteral("5"));
    // Polling, at a period no tick of the test's own time reaches: the test raises the ticks.
    ui.txtTimerSet->setText(QStringLiteral("60000"));
    ui.cmdOneM->click();
    bench.port.slowOpenings = true;
    if (reopener == QLatin1String("baud"))
        window.selectListIndex(ui.Combo2, ui.Combo2->findText(QStringLiteral("19200")));
    else
        window.selectListIndex(ui.Combo1, 1);
    QVERIFY(bench.port.portOpening());
    bench.port.clearLog();

    if (press == QLatin1String("tick"))
        window.Timer2_Timer();
    else if (press == QLatin1String("comDoOnce"))
        ui.comDoOnce->click();
    else if (press == QLatin1String("cmdSet(0)"))
        ui.cmdSet[0]->click();
    else if (press == QLatin1String("cmdReadAdd"))
        ui.cmdReadAdd->click();
    else if (press == QLatin1String("cmdChangeID"))
        ui.cmdChangeID->click();
    else
        ui.Command2->click();
    QCOMPARE(bench.port.log, QStringList{});
    QCOMPARE(bench.messages.texts(), QStringList{});
    QCOMPARE(bench.lamp(), QStringLiteral("ImgYellow"));
    QCOMPARE(ui.lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(ui.txtCommand->toPlainText(), QString());

    bench.port.finishOpening(opens);
    if (press == QLatin1String("tick")) {
        QCOMPARE(bench.port.log, QStringList{});
        // The port choice's failure itself is silent.
        QCOMPARE(bench.messages.texts(), reopener == QLatin1String("port") ? QStringList{} : told);
        window.Timer2_Timer();
    }
    QCOMPARE(bench.port.log, after);
    QCOMPARE(bench.messages.texts(), told);
    QCOMPARE(bench.state().PollEnabled, polls ? kTrue : kFalse);
    if (!opens)
        QCOMPARE(bench.lamp(), QStringLiteral("imgNotConnected"));
    if (!polls) {
        // The failure is told once: the following ticks say nothing more.
        window.Timer2_Timer();
        QCOMPARE(bench.port.log, QStringList{});
        QCOMPARE(bench.messages.shown.size(), told.size());
    }
}

QTEST_MAIN(GatewayWindowTest)
#include "tst_gateway_window.moc"
