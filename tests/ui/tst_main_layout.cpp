// The window's controls where a technician finds them: places, captions, looks, what is not seen, the
// lamp stack, and lists whose typed text changes nothing.
#include "app/frm_main.h"
#include "support/fake_comm_port.h"
#include "support/recording_messages.h"
#include "ui/hex_box.h"
#include "ui/main_layout.h"

#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPainter>
#include <QPushButton>
#include <QStyleHints>
#include <QtTest>

namespace {

// Divides by 15 and cuts off the remainder, so Frame5's 120, 120, 2415, 7095 gives (8, 8, 161,
// 473), while a width of 1092 gives 72 and a height of 275 gives 18. The layout has to round down
// in the same way, or the exact comparison of places fails by one pixel.
QRect fromTwips(int left, int top, int width, int height)
{
    return {left / 15, top / 15, width / 15, height / 15};
}

// Tries the types one after another and takes the text from the first that fits, so a new kind of
// control needs its own branch here before a row can expect a caption of it.
QString captionOf(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QPushButton *>(widget))
        return button->text();
    if (auto *box = qobject_cast<const QLineEdit *>(widget))
        return box->text();
    // For an editable list the current text is what stands in its field, which is how a row can
    // expect "COM4" although no entry is chosen.
    if (auto *list = qobject_cast<const QComboBox *>(widget))
        return list->currentText();
    if (auto *frame = qobject_cast<const QGroupBox *>(widget))
        return frame->title();
    if (auto *text = qobject_cast<const HexBox *>(widget))
        return text->toPlainText();
    // A widget of no listed type gives a null string, which compares equal to the "" in the rows
    // without a caption.
    return {};
}

// Seen on the window: shown, and some part of it inside every container up to the window, each
// container clipping to its contents.
bool isSeen(const QWidget *widget, const QWidget *window)
{
    // Asks whether the widget would be visible if the window were shown, so the answer also holds
    // for a window that a test has not shown.
    if (!widget->isVisibleTo(window))
        return false;
    // The area starts in the coordinates of the widget's parent, the same ones in which that
    // parent's contents rectangle is given.
    QRect area = widget->geometry();
    for (const QWidget *container = widget->parentWidget(); container; container = container->parentWidget()) {
        area = area.intersected(container->contentsRect());
        if (area.isEmpty())
            return false;
        if (container == window)
            return true;
        // Moves what is left into the coordinates of the next container out. The window is tested
        // for before this step, because its own position belongs to the screen and must not be
        // added.
        area.translate(container->pos());
    }
    // Reached when the chain of parents ends without meeting the window, as for a widget that does
    // not lie in it.
    return false;
}

// Searches all levels below the window and returns null both for a missing name and for one borne
// by two or more widgets, so callers must check the result before use. A doubled name thus fails a
// test instead of letting it look at whichever widget comes first.
QWidget *control(QWidget *window, const QString &name)
{
    const auto found = window->findChildren<QWidget *>(name);
    return found.size() == 1 ? found.first() : nullptr;
}

// The window is declared before the controls because members are built in that order and the
// layout is built into the window. In the reverse order buildMainLayout would get a widget that is
// not yet constructed.
struct LaidOutWindow {
    QWidget window;
    MainControls controls;
    // The object name is set here because the rows of the four frames expect a parent called
    // "frmMain".
    LaidOutWindow() : controls(buildMainLayout(&window)) { window.setObjectName(QStringLiteral("frmMain")); }
};

// Pixels clearly darker than the light grey ground: the strokes of black text.
int darkPixels(const QImage &image)
{
    // The ground has a grey value of 224 and black has 0, so 110 counts solid strokes and leaves
    // out the paler pixels at smoothed edges. The count is meant for comparing two pictures of
    // equal size.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 110)
                ++count;
    return count;
}

// How the technician ends typing into a list's field.
enum class Finish { Nothing, Enter, Leave };

} // namespace

// Lets the enum be stored in a test column and fetched again. The macro has to stand at global
// scope, outside the unnamed namespace, and after the enum is complete.
Q_DECLARE_METATYPE(Finish)

class MainLayoutTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the slot ending in _data first and then runs its partner once for each row, so
    // the two names must keep matching.
    void places_and_captions_data();
    void places_and_captions();
    void colours_fonts_and_alignment_data();
    void colours_fonts_and_alignment();
    void list_entries_data();
    void list_entries();
    void not_seen_data();
    void not_seen();
    void lines_are_drawn();
    void words_between_the_address_boxes_are_seen_whole();
    void window_frame_and_ground();
    void enlarging_moves_no_control();
    void controls_repainted_alone_cover_their_place_data();
    void controls_repainted_alone_cover_their_place();
    void lamps_share_one_place_and_red_is_in_front_data();
    void lamps_share_one_place_and_red_is_in_front();
    void typing_into_a_list_runs_nothing_data();
    void typing_into_a_list_runs_nothing();
    void choosing_an_entry_with_the_keyboard_runs_its_click();
};

// Each row's tag is the object name of a control, and the test looks the control up by that tag. A
// misspelt tag therefore fails as a missing control.
void MainLayoutTest::places_and_captions_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");

    // Left, top, width and height are given in twips relative to the container, not to the window.
    // Combo1 at 1080, 240 lies at (72, 16) in Frame5, which itself starts at (8, 8), so on the
    // window it lies at (80, 24).
    const auto row = [](const char *name, const char *container, int l, int t, int w, int h, const QString &caption) {
        QTest::newRow(name) << QString::fromLatin1(container) << fromTwips(l, t, w, h) << caption;
    };
    row("Frame5", "frmMain", 120, 120, 2415, 7095, "串口设置");
    row("Frame10", "frmMain", 2640, 120, 6375, 735, "MODBUS设置");
    row("Frame12", "frmMain", 2640, 960, 6375, 1215, "设备地址修改操作");
    row("Frame3", "frmMain", 2640, 2280, 6375, 4935, "数据及参数查询");

    row("Label3", "Frame5", 360, 240, 1092, 252, "串口号");
    row("Combo1", "Frame5", 1080, 240, 855, 300, "COM4");
    row("Label5(2)", "Frame5", 360, 600, 612, 252, "波特率");
    row("Combo2", "Frame5", 1080, 600, 855, 300, "9600");
    row("Label5(0)", "Frame5", 360, 960, 612, 252, "校验位");
    row("Combo3", "Frame5", 1080, 960, 855, 300, "无校验");
    row("Label5(1)", "Frame5", 360, 1320, 612, 252, "数据位");
    row("Combo4", "Frame5", 1080, 1320, 855, 300, "8");
    row("Label5(3)", "Frame5", 360, 1680, 612, 252, "停止位");
    row("Combo5", "Frame5", 1080, 1680, 855, 300, "1");
    row("Picture2", "Frame5", 600, 2160, 900, 255, "");
    row("cmdCom", "Frame5", 120, 2520, 975, 375, "打开串口");
    row("Command1", "Frame5", 1320, 2520, 975, 375, "关闭串口");
    row("Label7", "Frame5", 120, 3000, 1335, 255, "串口发送数据");
    row("txtCommand", "Frame5", 120, 3360, 2175, 435, "");
    row("Label1(0)", "Frame5", 120, 3840, 1335, 255, "串口接收数据");
    row("txtState", "Frame5", 120, 4080, 2175, 495, "");
    row("Label1(1)", "Frame5", 120, 4680, 1935, 255, "成功接收/循环 计数");
    row("lblErrCounter", "Frame5", 120, 5040, 975, 255, "0");
    // A line's box reaches from one of its ends to the other.
    row("Line1(0)", "Frame5", 1080, 5040, 135, 255, "");
    row("lblCounter", "Frame5", 1320, 5040, 975, 255, "0");
    row("Label1(2)", "Frame5", 120, 5400, 1935, 255, "适用产品型号");
    row("Label1(3)", "Frame5", 120, 5640, 2055, 255, "HT4730");
    row("Label1(4)", "Frame5", 120, 5880, 1575, 255, "HT4730K");
    row("Label1(5)", "Frame5", 120, 6120, 1815, 255, "HW4730");

    row("Label8(0)", "Frame10", 120, 360, 855, 255, "设备地址");
    row("txtStationID", "Frame10", 840, 360, 495, 270, "2");
    row("Label8(3)", "Frame10", 1560, 360, 855, 255, "功 能 码");
    row("txtFunID", "Frame10", 2280, 360, 495, 270, "3");
    row("Label8(1)", "Frame10", 2880, 360, 855, 255, "超始地址");
    row("txtStartID", "Frame10", 3600, 360, 495, 270, "0");
    row("Label8(2)", "Frame10", 4320, 360, 735, 255, "数据长度");
    row("txtDataLength", "Frame10", 5040, 360, 495, 270, "10");

    row("Label2(7)", "Frame12", 240, 390, 1815, 255, "将地址      修改为  ");
    // The two boxes lie over the caption of Label2(7). In pixels the first covers 56 to 84 and the
    // second starts at 128, which leaves 85 to 127 for the words between them.
    row("txtSetID(0)", "Frame12", 840, 360, 435, 270, "1");
    row("txtSetID(1)", "Frame12", 1920, 360, 555, 270, "1");
    row("cmdChangeID", "Frame12", 2760, 240, 1215, 375, "执行");
    row("cmdReadAdd", "Frame12", 4560, 240, 1215, 375, "读地址");
    row("Label2(13)", "Frame12", 240, 840, 5895, 255,
        "RK53及RK67系列通过产品内部拔码开关修改地址，软件修改仅限RK52系列");

    // The value grid, top to bottom.
    row("lblDanWei(2)", "Frame3", 240, 360, 1395, 300, "温度值");
    // The lines of the grid are 360 twips or 24 pixels apart, and txtValue(n) stands at 360 * (n +
    // 1): txtValue(9) is at 3600. The indexes of the labels beside them follow no such rule.
    row("txtValue(0)", "Frame3", 1680, 360, 1000, 270, "0");
    row("lblDanWei(0)", "Frame3", 2760, 360, 855, 255, "℃");
    row("lblDanWei(1)", "Frame3", 240, 720, 1395, 300, "湿度值");
    row("txtValue(1)", "Frame3", 1680, 720, 1000, 270, "0");
    row("lblDanWei(3)", "Frame3", 2760, 720, 615, 255, "%Rh");
    row("lblDanWei(8)", "Frame3", 240, 1080, 1395, 300, "报警状态");
    row("txtValue(2)", "Frame3", 1680, 1080, 1000, 270, "0");
    row("lblDanWei(6)", "Frame3", 240, 1440, 1395, 300, "温度误差校准");
    row("txtValue(3)", "Frame3", 1680, 1440, 1000, 270, "0");
    // The buttons start at the fourth value, so cmdSet(n) stands beside txtValue(n + 3): cmdSet(0)
    // at 1440 with txtValue(3), cmdSet(6) at 3600 with txtValue(9).
    row("cmdSet(0)", "Frame3", 2760, 1440, 855, 275, "设置");
    row("Label2(4)", "Frame3", 3720, 1440, 2175, 255, "值范围为：-10.00到10.00");
    row("lblDanWei(5)", "Frame3", 240, 1800, 1395, 300, "湿度误差校准");
    row("txtValue(4)", "Frame3", 1680, 1800, 1000, 270, "0");
    row("cmdSet(1)", "Frame3", 2760, 1800, 855, 275, "设置");
    row("Label2(1)", "Frame3", 3720, 1800, 2175, 255, "值范围为：-10.00到10.00");
    row("lblDanWei(12)", "Frame3", 240, 2160, 1395, 300, "温度报警上限");
    row("txtValue(5)", "Frame3", 1680, 2160, 1000, 270, "0");
    row("cmdSet(2)", "Frame3", 2760, 2160, 855, 275, "设置");
    row("lblDanWei(9)", "Frame3", 240, 2520, 1395, 300, "温度报警下限");
    row("txtValue(6)", "Frame3", 1680, 2520, 1000, 270, "0");
    row("cmdSet(3)", "Frame3", 2760, 2520, 855, 275, "设置");
    row("lblDanWei(11)", "Frame3", 240, 2880, 1395, 300, "湿度报警上限");
    row("txtValue(7)", "Frame3", 1680, 2880, 1000, 270, "0");
    row("cmdSet(4)", "Frame3", 2760, 2880, 855, 275, "设置");
    row("lblDanWei(4)", "Frame3", 240, 3240, 1395, 300, "湿度报警下限");
    row("txtValue(8)", "Frame3", 1680, 3240, 1000, 270, "0");
    row("cmdSet(5)", "Frame3", 2760, 3240, 855, 275, "设置");
    // Lower than the other labels of the column: 180 twips give 12 pixels where 300 give 20.
    row("lblDanWei(7)", "Frame3", 240, 3600, 1395, 180, "波特率");
    row("txtValue(9)", "Frame3", 1680, 3600, 1000, 270, "0");
    row("cmdSet(6)", "Frame3", 2760, 3600, 855, 275, "设置");
    row("Label2(3)", "Frame3", 3720, 3600, 2175, 255, "值:2400,4800,9600,19200");

    row("Command3", "Frame3", 4560, 3840, 1095, 375, "默认值");
    // 15 twips are one pixel. A smaller height would be cut down to 0 and leave no row of pixels
    // to draw in.
    row("Line2", "Frame3", 120, 4320, 6015, 15, "");
    row("Label8(4)", "Frame3", 120, 4560, 1215, 255, "定时时长(ms)");
    row("txtTimerSet", "Frame3", 1440, 4560, 615, 270, "1000");
    row("comDoOnce", "Frame3", 2760, 4440, 975, 375, "单次");
    row("cmdOneM", "Frame3", 3900, 4440, 975, 375, "循环");
    row("cmdStopOnce", "Frame3", 5040, 4440, 855, 375, "停止");
}

void MainLayoutTest::places_and_captions()
{
    QFETCH(QString, container);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    // Built afresh for each row and not shown: places, captions and isSeen can all be read from a
    // window that is not on the screen.
    LaidOutWindow laidOut;
    QWidget *window = &laidOut.window;

    const QString name = QString::fromLatin1(QTest::currentDataTag());
    QWidget *widget = control(window, name);
    QVERIFY2(widget, "no single control of that name");
    // The parent is checked before the place, because the same rectangle would mean another spot
    // in another container.
    QCOMPARE(widget->parentWidget()->objectName(), container);
    QCOMPARE(widget->geometry(), place);
    QCOMPARE(captionOf(widget), caption);
    QVERIFY2(isSeen(widget, window), "the control lies hidden or outside its frame");

    // A screen reader names every control a technician uses; the picture box is named by its lamps, and
    // the lines are only drawn.
    const QStringList unnamed{QStringLiteral("Picture2"), QStringLiteral("Line1(0)"), QStringLiteral("Line2")};
    if (!unnamed.contains(name)) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        // Trimmed first, so that a name made of blanks counts as missing.
        QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(), "no accessible name");
    }
}

// An invalid colour or an empty font family switches off the check for that row, so only the
// properties a row spells out are compared.
void MainLayoutTest::colours_fonts_and_alignment_data()
{
    QTest::addColumn<QColor>("text");     // invalid: the toolkit's default, not checked
    QTest::addColumn<bool>("greyGround"); // false: transparent
    QTest::addColumn<bool>("centred");
    QTest::addColumn<QString>("fontFamily"); // empty: the window's font

    const QColor red(255, 0, 0);
    const QColor black(0, 0, 0);
    QTest::newRow("Label3") << QColor() << true << false << QString();
    QTest::newRow("Label8(2)") << QColor() << true << false << QString();
    QTest::newRow("Label1(2)") << red << true << false << QString();
    QTest::newRow("lblErrCounter") << QColor() << true << true << QString();
    QTest::newRow("lblCounter") << QColor() << true << true << QString();
    QTest::newRow("lblDanWei(2)") << black << false << false << QString();
    QTest::newRow("lblDanWei(7)") << black << false << false << QString();
    QTest::newRow("lblDanWei(0)") << red << false << false << QStringLiteral("Arial");
    QTest::newRow("lblDanWei(3)") << red << false << false << QStringLiteral("Arial");
    QTest::newRow("Label2(4)") << red << true << false << QString();
    QTest::newRow("Label2(3)") << red << true << false << QString();
    QTest::newRow("Label2(13)") << black << true << false << QString();
    QTest::newRow("Frame3") << QColor() << true << false << QString();
    QTest::newRow("Picture2") << QColor() << true << false << QString();
    // For this and the other rows of line edits the greyGround value has no effect, since the test
    // skips the ground of a QLineEdit.
    QTest::newRow("txtStationID") << QColor() << false << true << QString();
    QTest::newRow("txtDataLength") << QColor() << false << true << QString();
    QTest::newRow("txtValue(9)") << QColor() << false << true << QString();
    QTest::newRow("txtSetID(1)") << QColor() << false << false << QString();
    QTest::newRow("txtTimerSet") << QColor() << false << false << QString();
}

void MainLayoutTest::colours_fonts_and_alignment()
{
    QFETCH(QColor, text);
    QFETCH(bool, greyGround);
    QFETCH(bool, centred);
    QFETCH(QString, fontFamily);
    LaidOutWindow laidOut;
    QWidget *widget = control(&laidOut.window, QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);

    if (text.isValid())
        QCOMPARE(widget->palette().color(QPalette::WindowText), text);
    if (qobject_cast<QLineEdit *>(widget) == nullptr) {
        // A widget that does not fill its background lets its container show through, which is
        // what transparent means here. Its Window colour would then say nothing, so the colour is
        // compared for filled widgets alone.
        QCOMPARE(widget->autoFillBackground(), greyGround);
        if (greyGround)
            QCOMPARE(widget->palette().color(QPalette::Window), QColor(224, 224, 224));
    }
    // Starts with no flag set. A widget that is neither a label nor a line edit keeps it so and
    // counts as not centred.
    Qt::Alignment alignment;
    if (auto *label = qobject_cast<QLabel *>(widget))
        alignment = label->alignment();
    if (auto *box = qobject_cast<QLineEdit *>(widget))
        alignment = box->alignment();
    // Looks at the horizontal centre flag alone, so a control centred both ways passes too and the
    // vertical alignment is left open.
    QCOMPARE(bool(alignment & Qt::AlignHCenter), centred);
    if (!fontFamily.isEmpty()) {
        QCOMPARE(widget->font().family(), fontFamily);
        // A font sized in pixels reports -1 here, so the size has to be set in points.
        QCOMPARE(widget->font().pointSizeF(), 10.5);
        QVERIFY(!widget->font().bold() && !widget->font().italic());
    }
}

void MainLayoutTest::list_entries_data()
{
    QTest::addColumn<QStringList>("entries");
    // The numbers kept with the entries, matched by index. An empty list means that no entry may
    // carry one; otherwise a row needs as many numbers as the list has entries, because the test
    // reads them by the list's index.
    QTest::addColumn<QVariantList>("itemData");
    QStringList ports;
    for (int n = 1; n <= 25; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    QTest::newRow("Combo1") << ports << QVariantList();
    QTest::newRow("Combo2") << QStringList{"9600", "19200"} << QVariantList{2400, 4800};
    QTest::newRow("Combo3") << QStringList{"无校验"} << QVariantList();
    QTest::newRow("Combo4") << QStringList{"8"} << QVariantList();
    QTest::newRow("Combo5") << QStringList{"1"} << QVariantList();
}

// Each list is a drop-down with an editable field; its text is the layout's, with no entry chosen yet.
void MainLayoutTest::list_entries()
{
    QFETCH(QStringList, entries);
    QFETCH(QVariantList, itemData);
    LaidOutWindow laidOut;
    auto *list = qobject_cast<QComboBox *>(control(&laidOut.window, QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(list);
    QVERIFY(list->isEditable());
    // No entry is chosen although the field shows text, so the text must come from the field and
    // not from a selection.
    QCOMPARE(list->currentIndex(), -1);
    QStringList texts;
    for (int index = 0; index < list->count(); ++index) {
        texts << list->itemText(index);
        const QVariant data = list->itemData(index);
        // An entry added without data gives an invalid QVariant, which tells it apart from one
        // that carries the number 0.
        if (itemData.isEmpty())
            QVERIFY(!data.isValid());
        else
            QCOMPARE(data.toInt(), itemData.at(index).toInt());
    }
    // Comparing the whole list at once covers the number of entries and their order as well as
    // their texts.
    QCOMPARE(texts, entries);
}

// A control can be out of sight in two ways: hidden itself, or placed where its frame clips it
// away. cmdSet(7) is hidden at a place inside the frame, Label8(5) is not hidden but lies outside,
// and Label2(0) is both.
void MainLayoutTest::not_seen_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("outsideFrame");
    QTest::newRow("cmdSet(7)") << true << false;
    QTest::newRow("Label2(0)") << true << true;
    QTest::newRow("Label2(2)") << true << true;
    QTest::newRow("Label2(6)") << true << true;
    QTest::newRow("Label8(5)") << false << true;
    QTest::newRow("TXTtype") << false << true;
    QTest::newRow("Command2") << false << true;
}

void MainLayoutTest::not_seen()
{
    QFETCH(bool, hidden);
    QFETCH(bool, outsideFrame);
    LaidOutWindow laidOut;
    QWidget *window = &laidOut.window;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QWidget *widget = control(window, QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY2(widget, "the control must exist even though it is not seen");
    // The cast gives both sides the same pointer type, which QCOMPARE needs.
    QCOMPARE(widget->parentWidget(), static_cast<QWidget *>(laidOut.controls.Frame3));
    QCOMPARE(!widget->isVisibleTo(window), hidden);
    // Both rectangles are in the frame's own coordinates, so they can be compared directly.
    QCOMPARE(!widget->geometry().intersects(widget->parentWidget()->contentsRect()), outsideFrame);
    // Follows from either of the two conditions above, and so checks isSeen against controls known
    // to be out of sight.
    QVERIFY(!isSeen(widget, window));
}

void MainLayoutTest::lines_are_drawn()
{
    LaidOutWindow laidOut;
    laidOut.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&laidOut.window));
    const auto dark = [](const QImage &image, int x, int y) { return qGray(image.pixel(x, y)) < 110; };

    // Line1(0) slants from its upper right end down to its lower left end, between the two counts.
    QFrame *slant = laidOut.controls.Line1;
    // On a screen with a scale factor the grabbed picture has more pixels than the widget. Scaling
    // it back lets the points below be given in the widget's own size.
    const QImage stroke = slant->grab().toImage().scaled(slant->size());
    const int right = slant->width() - 1;
    const int bottom = slant->height() - 1;
    // For a box of 9 by 17 pixels, (8, 0) and (0, 16) must be dark and the two other corners
    // light. A line slanting the other way, or a filled box, fails.
    QVERIFY(dark(stroke, right, 0) && dark(stroke, 0, bottom));
    QVERIFY(!dark(stroke, 0, 0) && !dark(stroke, right, bottom));

    QFrame *rule = laidOut.controls.Line2;
    const QImage line = rule->grab().toImage().scaled(rule->size());
    // Both ends and the middle are looked at, here x = 0, 200 and 400 of 401, so a line that stops
    // short is noticed.
    QVERIFY(dark(line, 0, 0) && dark(line, rule->width() / 2, 0) && dark(line, rule->width() - 1, 0));
}

// "将地址      修改为  ": the boxes lie over the blanks, so "修改为" must stand whole between them,
// whatever the width of a blank in the face at hand.
void MainLayoutTest::words_between_the_address_boxes_are_seen_whole()
{
    LaidOutWindow laidOut;
    laidOut.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&laidOut.window));
    const MainControls &ui = laidOut.controls;
    QLabel *caption = ui.Label2[7];

    const QRect first = ui.txtSetID[0]->geometry();
    const QRect second = ui.txtSetID[1]->geometry();
    // With the places of the layout the strip is 43 pixels wide, from x = 85 to 127, and as high
    // as the caption, 17 pixels from y = 26 to 42.
    const QRect between(QPoint(first.right() + 1, caption->y()),
                        QPoint(second.left() - 1, caption->geometry().bottom()));
    QVERIFY(!between.isEmpty());
    // Grabbed from the frame and not from the caption, so that whatever lies in front of the words
    // is in the picture as well.
    const QImage seen = ui.Frame12->grab(between).toImage().scaled(between.size());

    // The same words drawn alone in the caption's face and colours.
    const QString words = QStringLiteral("修改为");
    QImage alone(between.size(), QImage::Format_RGB32);
    alone.fill(caption->palette().color(QPalette::Window));
    {
        // The inner block ends the painter before the picture is read below.
        QPainter painter(&alone);
        painter.setFont(caption->font());
        painter.setPen(caption->palette().color(QPalette::WindowText));
        painter.drawText(alone.rect(), Qt::AlignLeft | Qt::AlignVCenter, words);
    }
    const int whole = darkPixels(alone);
    // Without this check a face that lacks the characters could give a count near 0, and the
    // comparison at the end would pass with nothing to see.
    QVERIFY2(whole > 20, "the words do not render at all in this face");
    // Words wider than the strip would be cut off in both pictures alike, and the comparison of
    // the counts could not tell.
    QVERIFY2(QFontMetrics(caption->font()).horizontalAdvance(words) <= between.width(), "no room between the boxes");
    const int shown = darkPixels(seen);
    // A tenth may be missing, because the same words can start at another fraction of a pixel in
    // the caption and smooth differently. With 100 dark pixels drawn alone, 90 must be seen.
    QVERIFY2(shown >= whole * 9 / 10, qPrintable(QStringLiteral("%1 of %2 dark pixels seen").arg(shown).arg(whole)));
}

void MainLayoutTest::window_frame_and_ground()
{
    LaidOutWindow laidOut;
    QWidget &window = laidOut.window;
    const Qt::WindowFlags flags = window.windowFlags();
    // The flags are read before the window is shown, and the first of them again after it.
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(window.isWindow());
    QCOMPARE(window.windowTitle(), QStringLiteral("HT4730K温湿度看板工具软件"));
    QVERIFY(window.windowIcon().availableSizes().contains(QSize(32, 32)));
    QCOMPARE(window.size(), QSize(615, 482));
    // A fixed size is a minimum equal to the maximum, so a difference between them shows that the
    // user can still drag the border.
    QVERIFY2(window.minimumSize() != window.maximumSize(), "the border must stay resizable");
    QVERIFY(window.autoFillBackground());
    QCOMPARE(window.palette().color(QPalette::Window), QColor(224, 224, 224));

    // Showing the window must not bring the maximise button back.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

void MainLayoutTest::enlarging_moves_no_control()
{
    LaidOutWindow laidOut;
    QWidget &window = laidOut.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QMap<const QWidget *, QRect> before;
    // Takes in widgets at every depth, the toolkit's inner ones too. The list is made once, so the
    // same widgets are compared after the resize.
    const auto widgets = window.findChildren<QWidget *>();
    for (const QWidget *widget : widgets)
        before.insert(widget, widget->geometry());
    // Makes sure that the search really reached a frame and a box inside it, as the loop below
    // would pass on an empty list.
    QVERIFY(before.contains(laidOut.controls.Frame3) && before.contains(laidOut.controls.txtValue[9]));

    const QSize enlarged(1000, 800);
    window.resize(enlarged);
    // The window system may apply the new size later, so the test waits for it before reading any
    // place.
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), enlarged, 5000);
    QCoreApplication::processEvents();

    for (const QWidget *widget : widgets)
        QVERIFY2(widget->geometry() == before.value(widget), qPrintable(widget->objectName()));

    // What the enlargement uncovers is the window's light grey.
    const QImage shot = window.grab().toImage().scaled(enlarged);
    // The points lie outside the former 615 by 482: one beyond the corner, one to the right and
    // one below.
    for (const QPoint at : {QPoint(990, 790), QPoint(800, 100), QPoint(100, 700)})
        QCOMPARE(QColor(shot.pixel(at)), QColor(224, 224, 224));
}

void MainLayoutTest::controls_repainted_alone_cover_their_place_data()
{
    QTest::addColumn<bool>("focusedList");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("lamp"); // the one in front
    // Twenty-five bytes, enough to give the reply box something to scroll, so its scroll bar is
    // enabled in these rows.
    const QString reply = QStringLiteral(" 01 03 14 09 1A 15 7C 00 00 00 00 00 00 1F 40 F8 30 23 28 03 E8 25 80 AB CD");
    for (const char *lamp : {"imgConnected", "ImgYellow", "imgNotConnected"}) {
        const QString name = QString::fromLatin1(lamp);
        QTest::addRow("the port list has the focus, a reply, %s in front", lamp) << true << reply << name;
        QTest::addRow("no control has the focus, a reply, %s in front", lamp) << false << reply << name;
        // What a tick leaves: the reply box emptied, the yellow lamp; and the other lamps over the empty box.
        QTest::addRow("no control has the focus, the reply box empty, %s in front", lamp) << false << QString() << name;
    }
}

// A control the toolkit repaints without the group box behind it (its caret blinks, a tick or a reply rewrites
// it, a lamp comes to the front) must itself paint every pixel of its place, or the technician would see what
// the screen held before. Each one drawn alone over magenta must look as it does in the window, where it is not
// covered by a control in front of it.
void MainLayoutTest::controls_repainted_alone_cover_their_place()
{
    QFETCH(bool, focusedList);
    QFETCH(QString, reply);
    QFETCH(QString, lamp);
    QGuiApplication::styleHints()->setCursorFlashTime(0); // a caret that stays, so both pictures hold it
    // The port and the messages are declared before the window, which is built on them, so they
    // are destroyed after it.
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const MainControls &ui = window.controls();
    ui.txtState->setPlainText(reply);
    QWidget *front = control(ui.Picture2, lamp);
    QVERIFY(front);
    // Raising moves the lamp to the end of its parent's list of children, and the search for
    // covering siblings below relies on that order.
    front->raise();
    if (focusedList)
        ui.Combo1->setFocus(Qt::OtherFocusReason);
    else if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    // Lets the new text be laid out and the focus settle, so that the window and the single
    // controls are drawn in the same state.
    QCoreApplication::processEvents();

    // Kept in the screen's own pixels, unlike the other tests, because scaling would blend
    // neighbours and spoil an exact comparison.
    const QImage seen = window.grab().toImage();
    const qreal ratio = seen.devicePixelRatio();
    QStringList covering;
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        // The attribute tells the toolkit that a widget paints all of its area, so nothing is
        // drawn behind it first; those are the widgets that can leave old pixels. Unnamed ones and
        // those with a "qt_" name are left out as inner parts of the toolkit's controls.
        if (!widget->testAttribute(Qt::WA_OpaquePaintEvent) || !widget->isVisibleTo(&window) ||
            widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // The part of it that no later sibling covers.
        QRegion shown(widget->geometry());
        // Children are listed from back to front, so what comes later in the list lies over the
        // widget.
        const QObjectList &siblings = widget->parentWidget()->children();
        for (qsizetype later = siblings.indexOf(widget) + 1; later < siblings.size(); ++later)
            if (auto *sibling = qobject_cast<QWidget *>(siblings.at(later)); sibling && sibling->isVisibleTo(&window))
                shown -= sibling->geometry();
        // A widget wholly behind others has nothing to compare. With the red lamp in front, 15
        // pixels wide, a lamp 16 pixels wide can still show one column, and that column is then
        // checked.
        if (shown.isEmpty())
            continue;
        covering << widget->objectName();
        QImage alone(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        alone.setDevicePixelRatio(ratio);
        // Magenta stands out from the window's colours, so a pixel the widget leaves unpainted
        // differs from the picture of the window.
        alone.fill(Qt::magenta);
        widget->render(&alone);
        // Pictures in different formats do not compare equal even with the same colours, so both
        // are brought to one format.
        const QImage drawnAlone = alone.convertToFormat(seen.format());
        const QPoint origin = widget->mapTo(&window, QPoint(0, 0));
        // The region is in the parent's coordinates and is moved into the widget's own, then
        // compared rectangle by rectangle.
        for (const QRect &part : shown.translated(-widget->pos())) {
            const QRect inWidget(part.topLeft() * ratio, part.size() * ratio);
            // At a ratio of 2, a part (0, 0, 57, 20) of a widget at (80, 24) is read at (0, 0,
            // 114, 40) in its own picture and at (160, 48) in the window's.
            QVERIFY2(drawnAlone.copy(inWidget) == seen.copy(inWidget.translated(origin * ratio)),
                     qPrintable(widget->objectName()));
        }
    }
    // The lists, the value boxes, the hex boxes and the lamp in front are among them.
    for (const QWidget *expected : std::initializer_list<const QWidget *>{
             ui.Combo1, ui.Combo2, ui.txtValue[0], ui.txtValue[9], ui.txtState, ui.txtCommand, front})
        QVERIFY2(covering.contains(expected->objectName()), qPrintable(expected->objectName()));
}

void MainLayoutTest::lamps_share_one_place_and_red_is_in_front_data()
{
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QColor>("colour"); // the main hue the lamp's centre must show
    QTest::newRow("imgConnected") << fromTwips(360, 0, 240, 240) << QColor(Qt::green);
    QTest::newRow("ImgYellow") << fromTwips(360, 0, 240, 240) << QColor(Qt::yellow);
    // One pixel narrower than the other two, 225 twips giving 15 where 240 give 16.
    QTest::newRow("imgNotConnected") << fromTwips(360, 0, 225, 240) << QColor(Qt::red);
}

void MainLayoutTest::lamps_share_one_place_and_red_is_in_front()
{
    QFETCH(QRect, place);
    QFETCH(QColor, colour);
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const MainControls &ui = window.controls();

    // After start-up, before any event of the indicator, the red lamp is the one seen.
    QCOMPARE(ui.Picture2->children().last(), static_cast<QObject *>(ui.imgNotConnected));

    auto *lamp = qobject_cast<QLabel *>(control(ui.Picture2, QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(lamp);
    QCOMPARE(lamp->parentWidget(), ui.Picture2);
    QCOMPARE(lamp->geometry(), place);
    QCOMPARE(lamp->toolTip(), QStringLiteral("数据采集通讯状态指示"));
    // The picture is 16 by 16 and must be stretched to the label, which matters for the red lamp's
    // 15 pixels.
    QVERIFY(lamp->hasScaledContents());
    QCOMPARE(lamp->pixmap().size(), QSize(16, 16));

    // Bring this lamp to the front: the middle of the stack then shows its colour and no other.
    lamp->raise();
    const QImage shot = ui.Picture2->grab().toImage().scaled(ui.Picture2->size());
    // The place is relative to Picture2, as the picture is. Its centre is (31, 7) for all three
    // lamps, the narrower red one included.
    const QColor seen(shot.pixel(place.center()));
    const auto strong = [](int channel) { return channel > 140; };
    const auto weak = [](int channel) { return channel < 110; };
    // Red and green must be strong exactly where the expected hue has 255: yellow needs both, the
    // red lamp the first alone. The gap from 110 to 140 lets shading vary without making a weak
    // channel pass for a strong one.
    QVERIFY2(strong(seen.red()) == (colour.red() == 255) && strong(seen.green()) == (colour.green() == 255),
             qPrintable(seen.name()));
    QVERIFY2(weak(seen.blue()), qPrintable(seen.name()));
    // Reads as a condition: where the hue has no red, red must be weak, not just short of strong.
    // The next line does the same for green.
    QVERIFY2(colour.red() == 255 || weak(seen.red()), qPrintable(seen.name()));
    QVERIFY2(colour.green() == 255 || weak(seen.green()), qPrintable(seen.name()));
}

// COM3 and 19200 are entries of their lists and COM99 is not, so the rows cover typed text that
// matches an entry and text that does not, with three ways to end.
void MainLayoutTest::typing_into_a_list_runs_nothing_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Finish>("finish");
    QTest::newRow("port name") << "Combo1"
                               << "COM3" << Finish::Nothing;
    QTest::newRow("port name and Enter") << "Combo1"
                                         << "COM3" << Finish::Enter;
    QTest::newRow("port name and leaving the field") << "Combo1"
                                                     << "COM3" << Finish::Leave;
    QTest::newRow("unknown port and Enter") << "Combo1"
                                            << "COM99" << Finish::Enter;
    QTest::newRow("baud rate") << "Combo2"
                               << "19200" << Finish::Nothing;
    QTest::newRow("baud rate and Enter") << "Combo2"
                                         << "19200" << Finish::Enter;
    QTest::newRow("baud rate and leaving the field") << "Combo2"
                                                     << "19200" << Finish::Leave;
}

void MainLayoutTest::typing_into_a_list_runs_nothing()
{
    QFETCH(QString, list);
    QFETCH(QString, typed);
    QFETCH(Finish, finish);
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    // The field gets the focus only in an active window, so the window is activated and waited for
    // before any typing.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *combo = window.findChild<QComboBox *>(list);
    QVERIFY(combo);

    // A copy, taken before typing, so that later changes of the window's state cannot reach it.
    const WindowState before = window.state();
    const int index = combo->currentIndex();
    const int entries = combo->count();
    const QString settings = port.settings();
    // Drops what start-up wrote to the log, so that an empty log at the end speaks for the typing
    // alone.
    port.clearLog();

    combo->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(combo->hasFocus(), 5000);
    QLineEdit *field = combo->lineEdit();
    QVERIFY(field);
    // Typed keys replace the selected text; without the selection they would be added to what the
    // field already holds.
    field->selectAll();
    QTest::keyClicks(field, typed);
    QCOMPARE(field->text(), typed);
    // By default Enter in an editable list chooses a matching entry or adds the text as a new one.
    // The index and the number of entries are compared below for that reason.
    if (finish == Finish::Enter)
        QTest::keyClick(field, Qt::Key_Return);
    if (finish == Finish::Leave) {
        // Moving the focus to another control ends the editing just as a technician clicking
        // elsewhere would.
        window.controls().txtTimerSet->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(!combo->hasFocus(), 5000);
    }
    QCoreApplication::processEvents();

    QCOMPARE(port.log, QStringList());
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(port.settings(), settings);
    QCOMPARE(combo->currentIndex(), index);
    QCOMPARE(combo->count(), entries);
    const WindowState &after = window.state();
    QCOMPARE(after.CommNum, before.CommNum);
    QCOMPARE(after.CommRate, before.CommRate);
    QCOMPARE(after.PollEnabled, before.PollEnabled);
}

// The counterpart of the typing test: an entry chosen with the arrow key must reach the port and
// the window's state.
void MainLayoutTest::choosing_an_entry_with_the_keyboard_runs_its_click()
{
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const MainControls &ui = window.controls();
    port.clearLog();

    ui.Combo1->setFocus();
    QTest::keyClick(ui.Combo1, Qt::Key_Down);
    QTRY_COMPARE_WITH_TIMEOUT(ui.Combo1->currentIndex(), 1, 5000);
    // Index 1 is the second entry, COM2, so the port has to be told 2 and CommNum has to hold 2.
    QVERIFY2(port.log.contains(QStringLiteral("CommPort=2")), qPrintable(port.log.join(u' ')));
    QCOMPARE(window.state().CommNum, std::int16_t{2});

    QTest::keyClick(ui.Combo2, Qt::Key_Down);
    // The expected rate is the text of the second entry, 19200, and not the 4800 that the layout
    // keeps as its data.
    QTRY_COMPARE_WITH_TIMEOUT(window.state().CommRate, 19200, 5000);
}

// Supplies a main function with a QApplication, which must exist before any widget is made. The
// generated file after it is included because the class with Q_OBJECT is declared in a source
// file.
QTEST_MAIN(MainLayoutTest)
#include "tst_main_layout.moc"
