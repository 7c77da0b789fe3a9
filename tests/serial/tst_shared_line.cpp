// The board's line shared with another program: one that reads the same device, one that holds it.
// The window over the real serial layer on the virtual board's line.
#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "support/recording_messages.h"
#include "support/second_reader.h"
#include "support/sim_process.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 10000;
constexpr qsizetype kRegisterReplyBytes = 25;

QString lampInFront(const frmMain &window)
{
    return window.controls().Picture2->children().last()->objectName();
}

} // namespace

class SharedLineTest : public QObject {
    Q_OBJECT

private slots:
    void a_reply_taken_by_a_second_reader_leaves_the_port_open();
};

void SharedLineTest::a_reply_taken_by_a_second_reader_leaves_the_port_open()
{
    SimProcess board;
    QVERIFY2(board.start(), qPrintable(board.errors()));
    SecondReader probe(board.linePath());
    QVERIFY(probe.isOpen());
    qputenv("HT4730_COM1", board.linePath().toLocal8Bit());
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    qunsetenv("HT4730_COM1");
    QVERIFY(port.portOpen());
    const auto &ui = window.controls();

    probe.start();
    ui.comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(probe.taken.size(), kRegisterReplyBytes, kWaitMs);
    probe.stop();

    // The tool woke for the reply and found it gone: nothing to show, but the line is still its own.
    QVERIFY(port.portOpen());
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(ui.txtState->toPlainText(), QString());
    QCOMPARE(lampInFront(window), QStringLiteral("ImgYellow"));

    ui.comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(lampInFront(window), QStringLiteral("imgConnected"), kWaitMs);
    QCOMPARE(ui.txtState->toPlainText().split(u' ', Qt::SkipEmptyParts).size(), kRegisterReplyBytes);
    QVERIFY(ui.txtValue[0]->text() != QStringLiteral("0"));
    QVERIFY(port.portOpen());
    QVERIFY(messages.shown.isEmpty());
}

QTEST_MAIN(SharedLineTest)
#include "tst_shared_line.moc"
