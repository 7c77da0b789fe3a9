// The shown window as a technician sees it: a grab of the real window with its Chinese captions, one of
// the window in English, and what a poll cycle repaints.
#include "app/frm_main.h"
#include "app/language.h"
#include "serial/qt_comm_port.h"
#include "support/fake_comm_port.h"
#include "support/frames.h"
#include "support/recording_messages.h"
#include "support/sim_process.h"
#include "support/window_bench.h"
#include "ui/main_layout.h"

#include <QApplication>
#include <QDir>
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

// The README's pictures are made anew only on request; otherwise the grab goes to a scratch folder.
bool saveShot(const QPixmap &shot, const QTemporaryDir &scratch, const QString &name)
{
    const bool update = qEnvironmentVariable("HT4730_UPDATE_SCREENSHOT") == QLatin1String("1");
    const QString path = update ? QStringLiteral(HT4730_SOURCE_DIR "/docs/") + name : scratch.filePath(name);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && shot.save(path, "PNG") &&
           QImage(path).size() == shot.size();
}

// The controls painted while it is alive, each counted under the named control it belongs to (a box's
// inner parts count as the box).
class PaintedControls : public QObject {
public:
    explicit PaintedControls(QWidget *window) : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintedControls() override { QCoreApplication::instance()->removeEventFilter(this); }
    PaintedControls(const PaintedControls &) = delete;
    PaintedControls &operator=(const PaintedControls &) = delete;

    QMap<QString, int> paints;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->window() != m_window)
            return false;
        while (widget != m_window &&
               (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_"))))
            widget = widget->parentWidget();
        ++paints[widget->objectName()];
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void grab_shows_the_window_with_its_chinese_captions();
    void grab_of_a_read_from_the_virtual_board_data();
    void grab_of_a_read_from_the_virtual_board();
    void a_poll_cycle_repaints_only_what_it_changes();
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
// and is drawn; the reply then shows its bytes, its values, the count and the green lamp, and is drawn.
// Nothing else of the window is painted anew: not the group boxes, not the slanted line, not the request
// box that shows the same frame, not a value box whose value stayed.
void WindowTest::a_poll_cycle_repaints_only_what_it_changes()
{
    QGuiApplication::styleHints()->setCursorFlashTime(0); // no blinking caret
    WindowOnFake rig;
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    const MainControls &ui = rig.ui();
    const auto cycle = [&](const QByteArray &reply, PaintedControls *painted) {
        rig.window->comDoOnce_Click();
        if (painted)
            QTRY_COMPARE_WITH_TIMEOUT(painted->paints.value(QStringLiteral("lblCounter")), 1, 5000);
        rig.deliver(reply);
        if (painted)
            QTRY_COMPARE_WITH_TIMEOUT(painted->paints.value(QStringLiteral("lblErrCounter")), 1, 5000);
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
    };
    const QByteArray reply = registersReply({2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600});
    cycle(reply, nullptr); // the grid's first values
    QCOMPARE(ui.txtValue[0]->text(), QStringLiteral("23.45"));

    const QStringList lamp{QStringLiteral("Picture2"), QStringLiteral("imgConnected"), QStringLiteral("ImgYellow"),
                           QStringLiteral("imgNotConnected")};
    const auto check = [&](const QMap<QString, int> &paints, const QStringList &values) {
        QStringList expected = lamp + values;
        expected << QStringLiteral("lblCounter") << QStringLiteral("lblErrCounter") << QStringLiteral("txtState");
        for (auto painted = paints.cbegin(); painted != paints.cend(); ++painted)
            QVERIFY2(expected.contains(painted.key()), qPrintable(painted.key() + QStringLiteral(" painted")));
        // Each of the two steps is drawn once: the lamp's place, the counts, the reply box.
        for (const QString &name : lamp)
            QCOMPARE(paints.value(name), 2);
        QCOMPARE(paints.value(QStringLiteral("lblCounter")), 1);
        QCOMPARE(paints.value(QStringLiteral("lblErrCounter")), 1);
        QVERIFY(paints.value(QStringLiteral("txtState")) >= 2);
        for (const QString &name : values)
            QCOMPARE(paints.value(name), 1);
    };
    {
        PaintedControls painted(rig.window.get());
        cycle(reply, &painted);
        check(painted.paints, {});
    }
    {
        // The temperature moved: its box alone of the grid is drawn anew.
        PaintedControls painted(rig.window.get());
        cycle(registersReply({2350, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600}), &painted);
        QCOMPARE(ui.txtValue[0]->text(), QStringLiteral("23.50"));
        check(painted.paints, {QStringLiteral("txtValue(0)")});
    }
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
