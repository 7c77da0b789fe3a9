// The hex boxes are a widget of the tool's own. A technician must not see the difference: in every state a
// box can be in, and after the same keys, clicks and texts, each box looks and behaves as the toolkit's
// plain-text box that the window had before, built the same way in the same run; a screen reader gets the
// same answers from it.
#include "modbus/hex_text.h"
#include "support/paint_count.h"
#include "ui/hex_box.h"
#include "ui/main_layout.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCursor>
#include <QtTest>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

QString hexOf(int first, int count, bool sent)
{
    std::vector<std::uint8_t> bytes;
    for (int b = first; b < first + count; ++b)
        bytes.push_back(static_cast<std::uint8_t>(b % 256));
    return QString::fromStdString(sent ? modbus::sentText(bytes) : modbus::receivedText(bytes));
}

QString firstDifference(const QImage &one, const QImage &other)
{
    if (one.size() != other.size())
        return QStringLiteral("sizes differ");
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            if (one.pixel(x, y) != other.pixel(x, y))
                return QStringLiteral("first at (%1, %2)").arg(x).arg(y);
    return QStringLiteral("none");
}

enum class Kind { Own, Toolkit };

// The window as the tool builds it, with one hex box either as built or replaced, at its place, by the
// toolkit's box set up as the window set up its boxes before (same style, frame, ground and name).
struct Window {
    QWidget window;
    MainControls ui;
    QAbstractScrollArea *box = nullptr;

    Window(Kind kind, HexBox *MainControls::*which) : ui(buildMainLayout(&window))
    {
        HexBox *own = ui.*which;
        box = own;
        if (kind == Kind::Toolkit) {
            auto *plain = new QPlainTextEdit(own->parentWidget());
            plain->setObjectName(own->objectName());
            plain->setStyle(own->style());
            plain->setGeometry(own->geometry());
            plain->setAccessibleName(own->accessibleName());
            plain->setAttribute(Qt::WA_OpaquePaintEvent);
            plain->verticalScrollBar()->setStyle(plain->style());
            plain->horizontalScrollBar()->setStyle(plain->style());
            if (own->scrollBarKept())
                plain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            own->hide();
            box = plain;
        }
        window.show();
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
    }

    QPlainTextEdit *plain() const { return qobject_cast<QPlainTextEdit *>(box); }
    HexBox *own() const { return qobject_cast<HexBox *>(box); }

    void setText(const QString &text) const
    {
        if (plain())
            plain()->setPlainText(text);
        else
            own()->setPlainText(text);
    }
    QString text() const { return plain() ? plain()->toPlainText() : own()->toPlainText(); }
    int cursor() const { return plain() ? plain()->textCursor().position() : own()->cursorPosition(); }
    int anchor() const { return plain() ? plain()->textCursor().anchor() : own()->anchorPosition(); }
    void select(int anchor, int position) const
    {
        if (own()) {
            own()->setSelection(anchor, position);
            return;
        }
        QTextCursor cursor = plain()->textCursor();
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        plain()->setTextCursor(cursor);
    }
};

// What a technician sees of a box and what its next key would start from.
struct Seen {
    QImage image;
    QString text;
    int cursor = 0;
    int anchor = 0;
    bool bar = false;
    int value = 0;
    int maximum = 0;
    int pageStep = 0;
    QRect viewport;
};

// The box drawn over the ground of the group box it lies in, as the window shows it: the toolkit's box leaves
// the row between its scroll bar's arrows (a bar this low) to the ground behind it.
QImage drawn(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(widget->parentWidget()->palette().color(QPalette::Window));
    widget->render(&image);
    return image;
}

// One step of a row's script: "text N first" (a reply of N bytes from byte value `first`; "sent N first"
// the request form), "empty", "red-text", "disable", "bigger-font", "focus", "keys SEQUENCE [times]", "type TEXT",
// "click X Y", "shift-click X Y", "double-click X Y", "drag X1 Y1 X2 Y2", "scroll VALUE|max", "wheel NOTCHES", "select
// ANCHOR POSITION".
void run(const Window &w, const QString &step)
{
    const QStringList words = step.split(u' ');
    const QString &verb = words.at(0);
    QWidget *viewport = w.box->viewport();
    const auto point = [&words](int at) { return QPoint(words.at(at).toInt(), words.at(at + 1).toInt()); };
    if (verb == u"text" || verb == u"sent") {
        w.setText(hexOf(words.at(2).toInt(), words.at(1).toInt(), verb == u"sent"));
    } else if (verb == u"empty") {
        w.setText(QString());
    } else if (verb == u"focus") {
        w.box->setFocus(Qt::OtherFocusReason);
    } else if (verb == u"keys") {
        const QKeyCombination key = QKeySequence::fromString(words.at(1))[0];
        const int times = words.size() > 2 ? words.at(2).toInt() : 1;
        for (int i = 0; i < times; ++i)
            QTest::keyClick(w.box, key.key(), key.keyboardModifiers());
    } else if (verb == u"type") {
        QTest::keyClicks(w.box, step.mid(5));
    } else if (verb == u"click") {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, point(1));
    } else if (verb == u"shift-click") {
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, point(1));
    } else if (verb == u"double-click") {
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, point(1));
    } else if (verb == u"drag") {
        QTest::mousePress(viewport, Qt::LeftButton, {}, point(1));
        QTest::mouseMove(viewport, point(3));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, point(3));
    } else if (verb == u"scroll") {
        QScrollBar *bar = w.box->verticalScrollBar();
        bar->setValue(words.at(1) == u"max" ? bar->maximum() : words.at(1).toInt());
    } else if (verb == u"wheel") {
        const QPoint at(20, 10);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * words.at(1).toInt()), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    } else if (verb == u"select") {
        w.select(words.at(1).toInt(), words.at(2).toInt());
    } else if (verb == u"red-text") {
        QPalette palette = w.box->palette();
        palette.setColor(QPalette::Text, Qt::red);
        w.box->setPalette(palette);
    } else if (verb == u"disable") {
        w.box->setEnabled(false);
    } else if (verb == u"bigger-font") {
        QFont font = w.box->font();
        font.setPointSize(font.pointSize() + 3);
        w.box->setFont(font);
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
    // The toolkit's box shows or hides its scroll bar on the next pass of the event loop.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// A fresh window for each kind of box with the same history: a second window alive at the same time would
// be drawn in the colours of one in the background.
Seen seenAfter(Kind kind, HexBox *MainControls::*which, const QStringList &script)
{
    Window w(kind, which);
    if (!QTest::qWaitForWindowExposed(&w.window))
        return {};
    for (const QString &step : script)
        run(w, step);
    Seen seen;
    seen.image = drawn(w.box);
    seen.text = w.text();
    seen.cursor = w.cursor();
    seen.anchor = w.anchor();
    const QScrollBar *bar = w.box->verticalScrollBar();
    seen.bar = bar->isVisibleTo(w.box);
    seen.value = bar->value();
    seen.maximum = bar->maximum();
    seen.pageStep = bar->pageStep();
    seen.viewport = w.box->viewport()->geometry();
    return seen;
}

} // namespace

class HexBoxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void looks_and_behaves_as_the_toolkits_box_data();
    void looks_and_behaves_as_the_toolkits_box();
    void a_screen_reader_reads_what_it_reads_of_the_toolkits_box_data();
    void a_screen_reader_reads_what_it_reads_of_the_toolkits_box();
    void the_caret_blinks_in_the_focused_box();
    void copy_and_paste_go_through_the_clipboard();
    void a_poll_cycle_paints_the_box_once_a_step();
};

void HexBoxTest::initTestCase()
{
    // A caret that does not blink, so that two grabs of a focused box are taken in the same phase.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void HexBoxTest::looks_and_behaves_as_the_toolkits_box_data()
{
    QTest::addColumn<QStringList>("script");

    const auto row = [](const char *name, const QStringList &script) { QTest::newRow(name) << script; };
    row("empty", {});
    row("emptied", {"text 25 3", "empty"});
    row("one line: an echo", {"text 6 1"});
    row("one line: a request", {"sent 8 1"});
    row("wrapped with the bar: a read of ten registers", {"text 25 3"});
    row("wrapped with the bar: the longest reply", {"text 60 200"});
    row("scrolled to the end", {"text 25 3", "scroll max"});
    row("scrolled one line", {"text 60 7", "scroll 1"});
    row("a new reply after scrolling shows its start", {"text 60 7", "scroll max", "text 25 9"});
    row("a poll cycle: reply, click, reply", {"text 25 3", "empty", "text 25 4"});
    row("a poll cycle: the same reply again", {"text 25 3", "empty", "text 25 3", "empty", "text 25 3"});
    row("the same long reply after scrolling", {"text 60 3", "scroll max", "empty", "text 60 3"});
    row("the reply before last again", {"text 25 3", "text 25 4", "text 25 3"});
    row("every length around the bar", {"text 9 1", "text 10 1", "text 11 1", "text 12 1", "text 13 1"});
    // Every reply length a read can bring, into the box a click emptied, and the sent frames.
    for (int count = 1; count <= 60; ++count)
        QTest::newRow(qPrintable(QStringLiteral("%1 received bytes after the click").arg(count)))
            << QStringList{QStringLiteral("text 25 3"), QStringLiteral("empty"),
                           QStringLiteral("text %1 %2").arg(count).arg(count * 37 % 256)};
    for (int count = 5; count <= 30; count += 5)
        QTest::newRow(qPrintable(QStringLiteral("%1 sent bytes").arg(count)))
            << QStringList{QStringLiteral("sent %1 %2").arg(count).arg(count * 11)};
    row("focused, empty", {"focus"});
    row("focused, with a reply", {"text 25 3", "focus"});
    row("focused, then the focus moves on", {"text 25 3", "focus", "keys Tab", "keys Shift+Tab"});
    row("selected, focused", {"text 25 3", "focus", "select 4 17"});
    row("selected, without the focus", {"text 25 3", "select 4 17"});
    row("selected over the lines", {"text 25 3", "focus", "select 2 60"});
    row("select all", {"text 25 3", "focus", "keys Ctrl+A"});
    row("keys: right, shift right", {"text 25 3", "focus", "keys Right 4", "keys Shift+Right 5"});
    row("keys: down, end, shift home", {"text 25 3", "focus", "keys Down", "keys End", "keys Shift+Home"});
    row("keys: ctrl end scrolls", {"text 25 3", "focus", "keys Ctrl+End"});
    row("keys: ctrl end, up twice", {"text 60 3", "focus", "keys Ctrl+End", "keys Up 2"});
    row("keys: page down, page up", {"text 60 3", "focus", "keys PgDown", "keys PgDown", "keys PgUp"});
    row("keys: word by word", {"text 25 3", "focus", "keys Ctrl+Right 3", "keys Ctrl+Shift+Left 2"});
    row("typing at the end", {"sent 8 1", "focus", "keys Ctrl+End", "type 12 AB"});
    row("typing over a selection", {"text 25 3", "focus", "select 1 9", "type 7F"});
    row("backspace and delete", {"text 25 3", "focus", "keys Right 7", "keys Backspace 2", "keys Delete 3"});
    row("enter splits the line", {"text 6 1", "focus", "keys Right 6", "keys Return", "type X"});
    row("undo and redo",
        {"sent 8 1", "focus", "keys Ctrl+End", "type 55", "keys Ctrl+Z", "keys Ctrl+Y", "keys Ctrl+Z"});
    row("click places the caret", {"text 25 3", "click 40 8"});
    row("click on the second line", {"text 25 3", "click 70 22"});
    row("click, shift click selects", {"text 25 3", "click 20 8", "shift-click 100 20"});
    row("drag selects", {"text 25 3", "drag 10 7 110 21"});
    row("double click selects a byte", {"text 25 3", "double-click 45 8"});
    row("the wheel scrolls", {"text 60 3", "wheel 1"});
    row("the wheel back", {"text 60 3", "wheel 2", "wheel -1"});
    // A look drawn before is never shown for a box that changed since.
    row("the text's colour changed", {"text 25 3", "empty", "text 25 3", "red-text"});
    row("disabled", {"text 25 3", "empty", "text 25 3", "disable"});
    row("disabled, emptied", {"text 25 3", "disable", "empty"});
    row("a bigger font", {"text 25 3", "empty", "text 25 3", "bigger-font"});
}

void HexBoxTest::looks_and_behaves_as_the_toolkits_box()
{
    QFETCH(QStringList, script);

    for (const auto which : {&MainControls::txtState, &MainControls::txtCommand}) {
        const Seen toolkit = seenAfter(Kind::Toolkit, which, script);
        const Seen own = seenAfter(Kind::Own, which, script);
        const char *name = which == &MainControls::txtState ? "txtState" : "txtCommand";
        QVERIFY2(!toolkit.image.isNull() && !own.image.isNull(), name);
        QCOMPARE(own.text, toolkit.text);
        QCOMPARE(own.cursor, toolkit.cursor);
        QCOMPARE(own.anchor, toolkit.anchor);
        QCOMPARE(own.bar, toolkit.bar);
        QCOMPARE(own.viewport, toolkit.viewport);
        if (toolkit.bar) {
            QCOMPARE(own.maximum, toolkit.maximum);
            QCOMPARE(own.pageStep, toolkit.pageStep);
        }
        QCOMPARE(own.value, toolkit.value);
        QVERIFY2(own.image == toolkit.image,
                 qPrintable(QStringLiteral("%1: %2").arg(name, firstDifference(own.image, toolkit.image))));
    }
}

void HexBoxTest::a_screen_reader_reads_what_it_reads_of_the_toolkits_box_data()
{
    QTest::addColumn<int>("offset");
    for (int offset : {0, 1, 2, 3, 10, 20, 44, 74, 75})
        QTest::newRow(qPrintable(QStringLiteral("offset %1").arg(offset))) << offset;
}

void HexBoxTest::a_screen_reader_reads_what_it_reads_of_the_toolkits_box()
{
    QFETCH(int, offset);

    struct Heard {
        QAccessible::Role role = QAccessible::NoRole;
        QString name;
        QString value;
        bool editable = false;
        bool multiLine = false;
        int count = 0;
        QString all;
        QString selected;
        int cursor = -1;
        QStringList around; // text at the offset by character, word and line, with its bounds
    };
    const auto hear = [offset](Kind kind) {
        Heard heard;
        Window w(kind, &MainControls::txtState);
        if (!QTest::qWaitForWindowExposed(&w.window))
            return heard;
        w.setText(hexOf(3, 25, false));
        QCoreApplication::processEvents();
        w.select(4, 11);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w.box);
        if (!face || !face->textInterface())
            return heard;
        heard.role = face->role();
        heard.name = face->text(QAccessible::Name);
        heard.value = face->text(QAccessible::Value);
        heard.editable = face->state().editable;
        heard.multiLine = face->state().multiLine;
        QAccessibleTextInterface *text = face->textInterface();
        heard.count = text->characterCount();
        heard.all = text->text(0, heard.count);
        int start = 0;
        int end = 0;
        text->selection(0, &start, &end);
        heard.selected = QStringLiteral("%1-%2").arg(start).arg(end);
        heard.cursor = text->cursorPosition();
        for (const auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary}) {
            const QString at = text->textAtOffset(offset, boundary, &start, &end);
            heard.around << QStringLiteral("%1 [%2, %3)").arg(at).arg(start).arg(end);
        }
        return heard;
    };
    const Heard toolkit = hear(Kind::Toolkit);
    const Heard own = hear(Kind::Own);
    QCOMPARE(own.role, QAccessible::EditableText);
    QCOMPARE(own.role, toolkit.role);
    QCOMPARE(own.name, QStringLiteral("串口接收数据"));
    QCOMPARE(own.name, toolkit.name);
    QCOMPARE(own.value, hexOf(3, 25, false));
    QCOMPARE(own.value, toolkit.value);
    QCOMPARE(own.editable, toolkit.editable);
    QCOMPARE(own.multiLine, toolkit.multiLine);
    QCOMPARE(own.count, toolkit.count);
    QCOMPARE(own.all, toolkit.all);
    QCOMPARE(own.selected, toolkit.selected);
    QCOMPARE(own.cursor, toolkit.cursor);
    QCOMPARE(own.around, toolkit.around);
}

void HexBoxTest::the_caret_blinks_in_the_focused_box()
{
    QGuiApplication::styleHints()->setCursorFlashTime(200);
    Window w(Kind::Own, &MainControls::txtState);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.setText(hexOf(3, 25, false));
    QCoreApplication::processEvents();
    const QImage unfocused = drawn(w.box);
    w.box->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(w.box->hasFocus(), 5000);
    // It shows and hides by turns; hidden, the box is drawn as without the focus.
    QTRY_VERIFY_WITH_TIMEOUT(drawn(w.box) != unfocused, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(drawn(w.box) == unfocused, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(drawn(w.box) != unfocused, 5000);
    w.box->clearFocus();
    QCOMPARE(drawn(w.box), unfocused);
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void HexBoxTest::copy_and_paste_go_through_the_clipboard()
{
    Window w(Kind::Own, &MainControls::txtCommand);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.setText(QStringLiteral("01 03 00 00 00 0A C5 CD "));
    w.box->setFocus(Qt::OtherFocusReason);
    w.select(3, 5);
    QTest::keyClick(w.box, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("03"));
    QTest::keyClick(w.box, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(w.box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.text(), QStringLiteral("01 03 00 00 00 0A C5 CD 03"));
    w.select(0, 3);
    QTest::keyClick(w.box, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("01 "));
    QCOMPARE(w.text(), QStringLiteral("03 00 00 00 0A C5 CD 03"));
    QTest::keyClick(w.box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.text(), QStringLiteral("01 03 00 00 00 0A C5 CD 03"));
}

// Counts the events of one kind that a widget gets.
class EventCount : public QObject {
public:
    EventCount(QWidget *widget, QEvent::Type type) : m_type(type) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++count;
        return false;
    }

private:
    QEvent::Type m_type;
};

// The reply box keeps its bar's place: the click that empties it and the reply that fills it each draw the
// text once and the bar once (disabled with nothing to scroll, enabled with the reply), and neither moves or
// resizes anything of the box.
void HexBoxTest::a_poll_cycle_paints_the_box_once_a_step()
{
    Window w(Kind::Own, &MainControls::txtState);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QVERIFY(w.own()->scrollBarKept());
    w.setText(hexOf(3, 25, false));
    QCoreApplication::processEvents();
    QScrollBar *bar = w.box->verticalScrollBar();
    const QRect textArea = w.box->viewport()->geometry();
    PaintCount barPaints(bar);
    PaintCount textPaints(w.box->viewport());
    EventCount textResized(w.box->viewport(), QEvent::Resize);
    EventCount barShown(bar, QEvent::Show);
    EventCount barHidden(bar, QEvent::Hide);
    for (int cycle = 0; cycle < 5; ++cycle) {
        // The click empties the box: the bar stays, with nothing to scroll.
        w.setText(QString());
        QTRY_COMPARE_WITH_TIMEOUT(textPaints.count, 2 * cycle + 1, 5000);
        QCoreApplication::processEvents();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), 0);
        QCOMPARE(barPaints.count, 2 * cycle + 1);
        // The reply comes: its lines are laid out after the handler (the bar learns how far there is to scroll
        // only then), and the box is painted once.
        w.setText(hexOf(3 + cycle, 25, false));
        QCOMPARE(w.text(), hexOf(3 + cycle, 25, false));
        QCOMPARE(bar->maximum(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(textPaints.count, 2 * cycle + 2, 5000);
        QCoreApplication::processEvents();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(barPaints.count, 2 * cycle + 2);
        QCOMPARE(w.own()->lineCount(), bar->maximum() + bar->pageStep());
    }
    QCoreApplication::processEvents();
    QCOMPARE(textPaints.count, 10);
    QCOMPARE(textResized.count, 0);
    QCOMPARE(barShown.count + barHidden.count, 0);
    QCOMPARE(w.box->viewport()->geometry(), textArea);
}

QTEST_MAIN(HexBoxTest)
#include "tst_hex_box.moc"
