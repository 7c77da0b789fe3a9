// The board's line vanishing under the tool and coming back: the window over the real serial layer,
// the virtual board on a link that survives its replugs.
#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "support/recording_messages.h"
#include "support/sim_process.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"
#include "ui/poll_timer.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 10000;
// Long enough for a dozen ticks of a 50 ms poll.
constexpr int kQuietMs = 600;

const QString kPortClosedMessage = QStringLiteral("打开串口出错，请确定串口是否已被占用");
const QString kSendFailedMessage = QStringLiteral("数据发送失败，请检查串口连接!");

// The real component, with a count of every event it raises and every write asked of it.
class CountingPort final : public CommPort {
    Q_OBJECT

public:
    CountingPort()
    {
        connect(&m_port, &CommPort::OnComm, this, [this] {
            events << m_port.commEvent();
            emit OnComm();
        });
    }

    QList<std::int16_t> events;
    int writes = 0;

    bool setCommPort(std::int16_t number) override { return m_port.setCommPort(number); }
    std::int16_t commPort() const override { return m_port.commPort(); }
    bool setSettings(const QString &settings) override { return m_port.setSettings(settings); }
    QString settings() const override { return m_port.settings(); }
    bool setPortOpen(bool open) override { return m_port.setPortOpen(open); }
    bool portOpen() const override { return m_port.portOpen(); }
    bool setInputMode(std::int16_t mode) override { return m_port.setInputMode(mode); }
    bool setInputLen(std::int16_t length) override { return m_port.setInputLen(length); }
    bool setInBufferCount(std::int16_t count) override { return m_port.setInBufferCount(count); }
    bool setOutBufferCount(std::int16_t count) override { return m_port.setOutBufferCount(count); }
    bool setSThreshold(std::int16_t count) override { return m_port.setSThreshold(count); }
    bool setRThreshold(std::int16_t count) override { return m_port.setRThreshold(count); }
    std::int16_t rThreshold() const override { return m_port.rThreshold(); }
    bool output(const QByteArray &bytes) override
    {
        ++writes;
        return m_port.output(bytes);
    }
    QByteArray input() override { return m_port.input(); }
    std::int16_t commEvent() const override { return m_port.commEvent(); }

private:
    QtCommPort m_port;
};

// The board behind a link in a private directory, and the tool on COM1 = that link.
struct Bench : WindowOnBoard {
    Bench() : WindowOnBoard(std::make_unique<CountingPort>()) {}
    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("ht4730-board"));
    QString control = dir.filePath(QStringLiteral("control"));

    CountingPort &counting() const { return static_cast<CountingPort &>(port()); }
    bool startBoard(QStringList args)
    {
        args << QStringLiteral("--link") << link;
        return WindowOnBoard::startBoard(args);
    }
    // Unplugs or plugs the board's line now, through the board's control FIFO.
    bool command(const QByteArray &what)
    {
        QFile fifo(control);
        return fifo.open(QIODevice::WriteOnly) && fifo.write(what + '\n') == what.size() + 1;
    }
    void clearValues()
    {
        for (QLineEdit *box : ui().txtValue)
            box->clear();
    }
};

} // namespace

class UnplugTest : public QObject {
    Q_OBJECT

private slots:
    void line_vanishing_while_polling_holds_the_loop_until_the_port_is_chosen_again();
    void line_vanishing_before_a_parameter_write_is_reported_once();
};

void UnplugTest::line_vanishing_while_polling_holds_the_loop_until_the_port_is_chosen_again()
{
    Bench bench;
    QVERIFY(bench.dir.isValid());
    // The test pulls the line and puts it back itself: a board on timers would unplug again on a slow machine.
    QVERIFY2(bench.startBoard({QStringLiteral("--control"), bench.control}), qPrintable(bench.board.errors()));
    QVERIFY(bench.openWindow());
    const auto &ui = bench.ui();
    ui.txtTimerSet->setText(QStringLiteral("50"));
    ui.cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(!ui.txtValue[0]->text().isEmpty(), kWaitMs);
    QVERIFY(bench.messages.shown.isEmpty());

    QVERIFY(bench.command("unplug"));
    QTRY_VERIFY_WITH_TIMEOUT(!bench.messages.shown.isEmpty(), kWaitMs);
    QCOMPARE(bench.messages.texts(), QStringList{kPortClosedMessage});
    QCOMPARE(lampInFront(bench.window()), static_cast<QObject *>(ui.imgNotConnected));
    QCOMPARE(bench.window().state().PollEnabled, kFalse);
    QVERIFY(!bench.port().portOpen());
    QCOMPARE(bench.counting().events.count(CommPort::PortLost), 1);

    // Held, not spinning: the ticks go on, but nothing is sent, nothing is raised, nothing is counted.
    const auto events = bench.counting().events.size();
    const int writes = bench.counting().writes;
    const QString requests = ui.lblCounter->text();
    const QString received = ui.lblErrCounter->text();
    QTest::qWait(kQuietMs);
    QVERIFY(bench.window().pollTimer().isTicking());
    QCOMPARE(bench.counting().events.size(), events);
    QCOMPARE(bench.counting().writes, writes);
    QCOMPARE(ui.lblCounter->text(), requests);
    QCOMPARE(ui.lblErrCounter->text(), received);
    QCOMPARE(bench.messages.shown.size(), 1);
    QCOMPARE(lampInFront(bench.window()), static_cast<QObject *>(ui.imgNotConnected));

    // The board plugs in again; choosing the port resumes the loop.
    QVERIFY(!QFileInfo::exists(bench.link));
    QVERIFY(bench.command("plug"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(bench.link), kWaitMs);
    bench.clearValues();
    bench.window().selectListIndex(ui.Combo1, 0);
    QVERIFY(bench.port().portOpen());
    QCOMPARE(bench.window().state().PollEnabled, kTrue);
    QTRY_VERIFY_WITH_TIMEOUT(!ui.txtValue[0]->text().isEmpty(), kWaitMs);
    QVERIFY(bench.counting().writes > writes);
    QTRY_COMPARE_WITH_TIMEOUT(lampInFront(bench.window()), static_cast<QObject *>(ui.imgConnected), kWaitMs);
    QCOMPARE(bench.messages.shown.size(), 1);
    QCOMPARE(bench.counting().events.count(CommPort::PortLost), 1);
}

void UnplugTest::line_vanishing_before_a_parameter_write_is_reported_once()
{
    Bench bench;
    QVERIFY(bench.dir.isValid());
    QVERIFY2(bench.startBoard({}), qPrintable(bench.board.errors()));
    QVERIFY(bench.openWindow());
    const auto &ui = bench.ui();
    ui.Command3->click();
    ui.cmdSet[0]->click();
    QTRY_VERIFY_WITH_TIMEOUT(!ui.txtState->toPlainText().isEmpty(), kWaitMs);
    QCOMPARE(lampInFront(bench.window()), static_cast<QObject *>(ui.imgConnected));

    // The board goes while the tool is busy elsewhere: the write is the first to find the line gone.
    bench.board.stop();
    const auto events = bench.counting().events.size();
    ui.cmdSet[0]->click();

    QCOMPARE(bench.messages.texts(), QStringList{kSendFailedMessage});
    QCOMPARE(lampInFront(bench.window()), static_cast<QObject *>(ui.imgNotConnected));
    QVERIFY(!bench.port().portOpen());
    QTRY_COMPARE_WITH_TIMEOUT(bench.counting().events.size(), events + 1, kWaitMs);
    QCOMPARE(bench.counting().events.last(), std::int16_t{CommPort::PortLost});
    QTest::qWait(kQuietMs);
    QCOMPARE(bench.counting().events.size(), events + 1);
    QCOMPARE(bench.messages.shown.size(), 1);

    // On the closed port the next write is not tried: red again, no second message.
    const int writes = bench.counting().writes;
    ui.cmdSet[0]->click();
    QCOMPARE(bench.counting().writes, writes);
    QCOMPARE(lampInFront(bench.window()), static_cast<QObject *>(ui.imgNotConnected));
    QCOMPARE(bench.messages.shown.size(), 1);

    // The board comes back on the same link; choosing the port again makes the write go through.
    QVERIFY2(bench.startBoard({}), qPrintable(bench.board.errors()));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(bench.link), kWaitMs);
    bench.window().selectListIndex(ui.Combo1, 0);
    QVERIFY(bench.port().portOpen());
    ui.txtState->clear();
    ui.cmdSet[0]->click();
    QTRY_VERIFY_WITH_TIMEOUT(!ui.txtState->toPlainText().isEmpty(), kWaitMs);
    QCOMPARE(lampInFront(bench.window()), static_cast<QObject *>(ui.imgConnected));
    QCOMPARE(bench.messages.shown.size(), 1);
}

QTEST_MAIN(UnplugTest)
#include "tst_unplug.moc"
