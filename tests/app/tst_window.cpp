// The shown window as a technician sees it: a grab of the real window with its Chinese captions, one of
// the window in English, and what a poll cycle repaints.
#include "app/frm_main.h"
#include "app/language.h"
#include "serial/qt_comm_port.h"
#include "support/fake_comm_port.h"
#include "support/frames.h"
#include "support/paint_count.h"
#include "support/recording_messages.h"
#include "support/sim_process.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"
#include "ui/main_layout.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Pixels clearly darker than the light grey ground: the strokes of black text.
int darkPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qGray(image.pixel(x, y)) < 110)
                ++count;
    return count;
}

QRect captionRect(const QGroupBox *frame)
{
    QStyleOptionGroupBox option;
    option.initFrom(frame);
    option.text = frame->title();
    option.textAlignment = frame->alignment();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    return frame->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
}

// Where a control lies in a grab of its window.
QRect placeInWindow(const QWidget *widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The lamp seen at the middle of the lamps' place.
QString lampColourSeen(const QImage &shot, const MainControls &ui)
{
    const QColor seen(shot.pixel(placeInWindow(ui.imgConnected).center()));
    const auto strong = [](int channel) { return channel > 140; };
    const auto weak = [](int channel) { return channel < 110; };
    if (!weak(seen.blue()))
        return seen.name();
    if (strong(seen.red()) && strong(seen.green()))
        return QStringLiteral("yellow");
    if (strong(seen.green()) && weak(seen.red()))
        return QStringLiteral("green");
    if (strong(seen.red()) && weak(seen.green()))
        return QStringLiteral("red");
    return seen.name();
}

QString accessibleText(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Value) : QStringLiteral("(no accessible interface)");
}

// The README's pictures are made anew only on request; otherwise the grab goes to a scratch folder.
bool saveShot(const QPixmap &shot, const QTemporaryDir &scratch, const QString &name)
{
    const bool update = qEnvironmentVariable("HT4730_UPDATE_SCREENSHOT") == QLatin1String("1");
    const QString path = update ? QStringLiteral(HT4730_SOURCE_DIR "/docs/") + name : scratch.filePath(name);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && shot.save(path, "PNG") &&
           QImage(path).size() == shot.size();
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void grab_shows_the_window_with_its_chinese_captions();
    void grab_of_a_read_from_the_virtual_board_data();
    void grab_of_a_read_from_the_virtual_board();
    void a_poll_cycle_repaints_only_what_it_changes();
    void a_tick_and_its_reply_are_each_seen_on_a_late_board();
};

void WindowTest::grab_shows_the_window_with_its_chinese_captions()
{
    // Without a CJK font every caption would be drawn as empty boxes.
    QVERIFY2(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty(),
             "no font for simplified Chinese is installed (scripts/setup.sh installs fonts-wqy-microhei)");

    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    centreOnScreen(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // It opens in the middle of the screen.
    QVERIFY(window.screen());
    const QPoint offCentre = window.frameGeometry().center() - window.screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1 px, %2 px off centre").arg(offCentre.x()).arg(offCentre.y())));

    const QPixmap shot = window.grab();
    QCOMPARE(shot.deviceIndependentSize().toSize(), window.size());
    QCOMPARE(window.size(), QSize(615, 482));

    const QImage image = shot.toImage().scaled(window.size());
    // The ground far from every control is the window's light grey.
    QCOMPARE(QColor(image.pixel(window.width() - 2, window.height() - 2)), QColor(224, 224, 224));

    // The caption "串口设置" of the port frame: its glyphs put dark strokes into the caption's area.
    const QGroupBox *frame = window.controls().Frame5;
    const QRect caption = captionRect(frame).translated(frame->pos());
    QVERIFY2(!caption.isEmpty(), "the port frame has no caption area");
    const int strokes = darkPixels(image, caption);
    QVERIFY2(strokes > 20, qPrintable(QStringLiteral("only %1 dark pixels in the caption area").arg(strokes)));

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString path = scratch.filePath(QStringLiteral("window.png"));
    QVERIFY2(shot.save(path, "PNG"), qPrintable(path));
    QCOMPARE(QImage(path).size(), shot.size());
}

void WindowTest::grab_of_a_read_from_the_virtual_board_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("readButton");
    QTest::newRow("Chinese") << false << QStringLiteral("window.png") << QStringLiteral("单次");
    QTest::newRow("English") << true << QStringLiteral("window-en.png") << QStringLiteral("Once");
}

// The pictures the README shows: the window after one read of the virtual board, values in the grid and
// the green lamp in front, in Chinese and in English.
void WindowTest::grab_of_a_read_from_the_virtual_board()
{
    QFETCH(bool, english);
    QFETCH(QString, picture);
    QFETCH(QString, readButton);
    const QString missing = app::useLanguage(english ? app::Language::English : app::Language::Chinese);
    const auto restore = qScopeGuard([] { app::useLanguage(app::Language::Chinese); });
    QVERIFY2(missing.isEmpty(), qPrintable(missing));

    WindowOnBoard bench;
    QVERIFY2(bench.start(
                 {QStringLiteral("--temp"), QStringLiteral("23.45"), QStringLiteral("--hum"), QStringLiteral("56.7")}),
             "COM1 did not open on the virtual board");
    frmMain &window = bench.window();
    centreOnScreen(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const MainControls &ui = window.controls();
    QCOMPARE(ui.comDoOnce->text(), readButton);
    QTest::mouseClick(ui.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[9]->text(), QStringLiteral("9600"), 10000);
    QCOMPARE(ui.txtValue[0]->text(), QStringLiteral("23.45"));
    QCOMPARE(ui.txtValue[1]->text(), QStringLiteral("56.70"));
    QCOMPARE(lampInFront(window), ui.imgConnected);
    QVERIFY(bench.messages.shown.isEmpty());

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(saveShot(window.grab(), scratch, picture));
}

// A read, as each tick of the poll runs it: the click empties the reply box, counts and turns the lamp yellow,
// and is drawn; the reply then shows its bytes, its values, the count and the green lamp, and is drawn. Each
// step draws exactly what it changed, once: the reply box's text and its bar (which stays in place, disabled
// while there is nothing to scroll), the one count, the one lamp brought to the front. Nothing else of the
// window is painted anew: not the lamp's holder or the lamps behind, not the reply box's frame or the bar's
// holder, not the group boxes, the slanted line, the request box that shows the same frame, nor a value box
// whose value stayed; and nothing is moved, resized or laid out.
void WindowTest::a_poll_cycle_repaints_only_what_it_changes()
{
    QGuiApplication::styleHints()->setCursorFlashTime(0); // no blinking caret
    WindowOnFake rig;
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    const MainControls &ui = rig.ui();
    const auto settle = [] {
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
    };
    const QByteArray reply = registersReply({2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600});
    rig.window->comDoOnce_Click();
    rig.deliver(reply); // the grid's first values
    settle();
    QCOMPARE(ui.txtValue[0]->text(), QStringLiteral("23.45"));

    const QStringList replyBox{QStringLiteral("txtState QScrollBar=1"),
                               QStringLiteral("txtState qt_scrollarea_viewport=1")};
    const auto cycle = [&](const QByteArray &answer, const QStringList &valuesMoved) {
        {
            PaintedControls tick(rig.window.get());
            rig.window->comDoOnce_Click();
            QTRY_COMPARE_WITH_TIMEOUT(tick.paints.value(QStringLiteral("lblCounter")), 1, 5000);
            settle();
            QStringList expected =
                replyBox + QStringList{QStringLiteral("ImgYellow=1"), QStringLiteral("lblCounter=1")};
            expected.sort();
            QCOMPARE(tick.painted(), expected);
            QCOMPARE(tick.laidOut, QStringList());
        }
        PaintedControls answered(rig.window.get());
        rig.deliver(answer);
        // The receive handler only set the reply's text: its lines and the bar's range wait for the paint.
        QCOMPARE(ui.txtState->verticalScrollBar()->maximum(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(answered.paints.value(QStringLiteral("lblErrCounter")), 1, 5000);
        settle();
        QStringList expected = replyBox + valuesMoved;
        expected << QStringLiteral("imgConnected=1") << QStringLiteral("lblErrCounter=1");
        expected.sort();
        QCOMPARE(answered.painted(), expected);
        QCOMPARE(answered.laidOut, QStringList());
        QVERIFY(ui.txtState->verticalScrollBar()->maximum() > 0);
    };
    cycle(reply, {});
    // The temperature moved: its box alone of the grid is drawn anew.
    cycle(registersReply({2350, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600}), {QStringLiteral("txtValue(0)=1")});
    QCOMPARE(ui.txtValue[0]->text(), QStringLiteral("23.50"));
    QCOMPARE(lampInFront(*rig.window), ui.imgConnected);
}

// Polling a board that answers late, on a paced line: from the tick to the reply the window shows what the
// tick left, the reply box empty and the yellow lamp, and it stays so until the reply comes; then the reply's
// bytes and the green lamp. Both are seen in grabs of the shown window and heard through the box's accessible
// text, as a screen reader reads it.
void WindowTest::a_tick_and_its_reply_are_each_seen_on_a_late_board()
{
    constexpr int kTurnaroundMs = 800;
    WindowOnBoard bench;
    QVERIFY2(bench.start({QStringLiteral("--pace"), QStringLiteral("--turnaround"), QString::number(kTurnaroundMs)}),
             qPrintable(bench.board.errors()));
    frmMain &window = bench.window();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const MainControls &ui = window.controls();
    QWidget *textArea = ui.txtState->viewport();

    // A reply in the box and the green lamp first, so that the tick has something to change.
    ui.comDoOnce->click();
    QTRY_VERIFY_WITH_TIMEOUT(!ui.txtState->toPlainText().isEmpty(), 10000);
    QCOMPARE(lampColourSeen(window.grab().toImage(), ui), QStringLiteral("green"));

    ui.txtTimerSet->setText(QStringLiteral("2000")); // long enough that no second tick comes before the stop
    ui.cmdOneM->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.lblCounter->text(), QStringLiteral("2"), 10000); // the first tick went out
    ui.cmdStopOnce->click();                                                      // one tick is enough
    QElapsedTimer sinceTick;
    sinceTick.start();

    // The tick's state, grabbed again and again until the reply comes (the board waits before it answers).
    int tickGrabs = 0;
    qint64 lastTickGrab = 0;
    while (bench.state().RecvCount == 1 && sinceTick.elapsed() < 20000) {
        const QImage shot = window.grab().toImage(); // nothing runs in between: the state read above holds
        QCOMPARE(lampColourSeen(shot, ui), QStringLiteral("yellow"));
        QCOMPARE(ui.txtState->toPlainText(), QString());
        QCOMPARE(accessibleText(ui.txtState), QString());
        QCOMPARE(darkPixels(shot, placeInWindow(textArea)), 0);
        ++tickGrabs;
        lastTickGrab = sinceTick.elapsed();
        QTest::qWait(20);
    }
    QVERIFY2(tickGrabs >= 2, qPrintable(QStringLiteral("%1 grabs before the reply").arg(tickGrabs)));
    QVERIFY2(lastTickGrab >= kTurnaroundMs / 2,
             qPrintable(QStringLiteral("the tick's state last seen %1 ms after the tick").arg(lastTickGrab)));

    // The reply's state: its bytes as the board sent them, the green lamp.
    QTRY_VERIFY_WITH_TIMEOUT(!ui.txtState->toPlainText().isEmpty(), 10000);
    const QStringList sent = loggedFrames(bench.board.output(), QStringLiteral("tx"));
    QVERIFY(!sent.isEmpty());
    const QString replyText = u' ' + sent.last();
    QCOMPARE(ui.txtState->toPlainText(), replyText);
    QCOMPARE(accessibleText(ui.txtState), replyText);
    QCoreApplication::processEvents();
    const QImage shot = window.grab().toImage();
    QCOMPARE(lampColourSeen(shot, ui), QStringLiteral("green"));
    QVERIFY(darkPixels(shot, placeInWindow(textArea)) > 50);
    QCOMPARE(ui.lblErrCounter->text(), QStringLiteral("2"));
    QVERIFY(bench.messages.shown.isEmpty());
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
