// The controls every read rewrites draw their text more cheaply than the toolkit's defaults, and must look
// the same for it: the counts skip the OpenType shaping pass, the hex boxes keep the glyphs of a laid-out
// reply instead of shaping it again for the caret and for every paint, and a reply that needs the scroll bar
// is laid out once, beside it, instead of once without and again with it.
#include "modbus/hex_text.h"
#include "ui/hex_box.h"
#include "ui/main_layout.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <cstdint>
#include <vector>

namespace {

// The first pixel where two grabs differ, for the failure message.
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

std::vector<QLabel *> counts(const MainControls &ui)
{
    return {ui.lblCounter, ui.lblErrCounter};
}

// The window shown, with no focused box: a blinking caret would differ between two grabs.
struct ShownWindow {
    QWidget window;
    MainControls ui;
    ShownWindow() : ui(buildMainLayout(&window))
    {
        window.show();
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
    }
};

QString hexOf(int first, int count, bool sent)
{
    std::vector<std::uint8_t> bytes;
    for (int b = first; b < first + count; ++b)
        bytes.push_back(static_cast<std::uint8_t>(b % 256));
    return QString::fromStdString(sent ? modbus::sentText(bytes) : modbus::receivedText(bytes));
}

// How often a box's viewport changed size while the box held text: each time the text was laid out again.
class ViewportResizes : public QObject {
public:
    explicit ViewportResizes(QPlainTextEdit *box) : m_box(box) { box->viewport()->installEventFilter(this); }
    int withText = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && !m_box->document()->isEmpty())
            ++withText;
        return false;
    }

private:
    QPlainTextEdit *m_box;
};

} // namespace

class TextDrawingTest : public QObject {
    Q_OBJECT

private slots:
    void counts_look_as_with_shaping_data();
    void counts_look_as_with_shaping();
    void hex_boxes_show_what_a_fresh_layout_shows_data();
    void hex_boxes_show_what_a_fresh_layout_shows();
    void hex_text_set_the_quick_way_looks_as_set_plainly_data();
    void hex_text_set_the_quick_way_looks_as_set_plainly();
    void clearing_hides_the_bar_at_once_as_the_toolkit_does_on_the_next_pass_data();
    void clearing_hides_the_bar_at_once_as_the_toolkit_does_on_the_next_pass();
};

void TextDrawingTest::counts_look_as_with_shaping_data()
{
    QTest::addColumn<QString>("count");

    QTest::newRow("as started") << QString();
    // Over the rows, every digit before and after every other.
    for (int r = 0; r < 10; ++r) {
        QString count;
        for (int j = 0; j < 10; ++j)
            count += QString::number(r) + QString::number(j);
        QTest::newRow(qPrintable(QStringLiteral("%1 before and after each digit").arg(r))) << count;
    }
    QTest::newRow("a count as polling shows it") << QStringLiteral("65535");
}

void TextDrawingTest::counts_look_as_with_shaping()
{
    QFETCH(QString, count);

    ShownWindow shown;
    const MainControls &ui = shown.ui;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    // Otherwise the test would compare a window with itself; face and size are still the window's.
    for (QLabel *label : counts(ui)) {
        QVERIFY2(label->font().styleStrategy() & QFont::PreferNoShaping, qPrintable(label->objectName()));
        QCOMPARE(label->font().families(), shown.window.font().families());
        QCOMPARE(label->font().pointSizeF(), shown.window.font().pointSizeF());
        if (!count.isEmpty())
            label->setText(count);
    }

    const QImage built = shown.window.grab().toImage();
    for (QLabel *label : counts(ui)) {
        QFont shapedFont;
        shapedFont.setStyleStrategy(QFont::PreferDefault);
        label->setFont(shapedFont);
    }
    const QImage shaped = shown.window.grab().toImage();
    QVERIFY2(built == shaped, qPrintable(firstDifference(built, shaped)));
}

void TextDrawingTest::hex_boxes_show_what_a_fresh_layout_shows_data()
{
    QTest::addColumn<QStringList>("texts");

    // One box through a run of changes, as reads and commands bring them: each text replaces the last.
    QTest::newRow("read replies and the clears between")
        << QStringList{hexOf(0, 25, false), QString(), hexOf(25, 25, false), QString(), hexOf(25, 25, false)};
    QTest::newRow("shorter, longer, the same, scrolled past the end") << QStringList{
        hexOf(200, 25, false), hexOf(0, 6, false), hexOf(50, 60, false), hexOf(50, 60, false), hexOf(230, 16, false)};
    QTest::newRow("sent frames") << QStringList{hexOf(1, 8, true), hexOf(250, 8, true), QString(), hexOf(9, 8, true)};
}

void TextDrawingTest::hex_boxes_show_what_a_fresh_layout_shows()
{
    QFETCH(QStringList, texts);

    ShownWindow shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    for (QPlainTextEdit *box : {shown.ui.txtState, shown.ui.txtCommand}) {
        for (const QString &text : texts) {
            box->setPlainText(text);
            QTextBlock block = box->document()->firstBlock();
            QVERIFY2(block.layout()->cacheEnabled(), "the laid-out glyphs are not kept");
            const QImage kept = box->grab().toImage();

            // The same text laid out from nothing, nothing kept.
            for (; block.isValid(); block = block.next())
                block.layout()->setCacheEnabled(false);
            box->document()->markContentsDirty(0, box->document()->characterCount());
            const QImage fresh = box->grab().toImage();
            QVERIFY2(
                kept == fresh,
                qPrintable(
                    QStringLiteral("%1 after \"%2\": %3").arg(box->objectName(), text, firstDifference(kept, fresh))));
        }
    }
}

void TextDrawingTest::hex_text_set_the_quick_way_looks_as_set_plainly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("quick"); // a text that surely needs the bar is laid out once, beside it

    // Every reply length up to 60 bytes, each from another part of the byte values, and sent frames.
    for (int count = 1; count <= 60; ++count)
        QTest::newRow(qPrintable(QStringLiteral("%1 received bytes").arg(count)))
            << hexOf((count * 37) % 256, count, false) << (count >= 25);
    for (int count : {5, 6, 7, 8, 9, 10, 11, 12, 16, 30})
        QTest::newRow(qPrintable(QStringLiteral("%1 sent bytes").arg(count)))
            << hexOf(count * 11, count, true) << (count >= 30);
}

namespace {

struct SeenBox {
    QImage text; // the viewport: the scroll bar leaves a pixel or two between its arrows unpainted in a box
                 // this low, so grabs of the whole box differ from one run to the next; it is compared by
                 // what decides its look instead
    bool bar = false;
    QRect barPlace;
    int pageStep = 0;
    int maximum = 0;
    int value = 0;
    int caret = 0;
    int relaidOut = 0; // viewport resizes while the box held the text
};

// A fresh window's hex box as a read leaves it (a reply first, then the click's empty box), given text one
// way or the other. Each way gets a window of its own with the same history: the toolkit's scroll bar is
// drawn a little differently after its first showing, and a second window alive at the same time would be
// drawn in the colours of one in the background.
SeenBox shownAfterAReply(QPlainTextEdit *MainControls::*which, const QString &text, bool quickly)
{
    ShownWindow shown;
    if (!QTest::qWaitForWindowExposed(&shown.window))
        return {};
    QPlainTextEdit *box = shown.ui.*which;
    // The toolkit shows or hides a scroll bar on the event loop's next pass.
    box->setPlainText(hexOf(0, 40, false));
    QCoreApplication::processEvents();
    box->setPlainText(QString());
    QCoreApplication::processEvents();
    if (box->verticalScrollBar()->isVisible())
        return {};
    ViewportResizes relaidOut(box);
    if (quickly)
        setHexText(box, text);
    else
        box->setPlainText(text);
    QCoreApplication::processEvents();
    const QScrollBar *bar = box->verticalScrollBar();
    SeenBox seen;
    seen.text = box->viewport()->grab().toImage();
    seen.bar = bar->isVisible();
    seen.barPlace = bar->parentWidget()->geometry();
    seen.pageStep = bar->pageStep();
    seen.maximum = bar->maximum();
    seen.value = bar->value();
    seen.caret = box->textCursor().position();
    seen.relaidOut = relaidOut.withText;
    return seen;
}

} // namespace

void TextDrawingTest::hex_text_set_the_quick_way_looks_as_set_plainly()
{
    QFETCH(QString, text);
    QFETCH(bool, quick);

    for (const auto which : {&MainControls::txtState, &MainControls::txtCommand}) {
        const SeenBox plainly = shownAfterAReply(which, text, false);
        const SeenBox quickly = shownAfterAReply(which, text, true);
        QVERIFY2(!plainly.text.isNull() && !quickly.text.isNull(), "no empty box without a scroll bar to start from");
        QCOMPARE(quickly.bar, plainly.bar);
        if (plainly.bar)
            QCOMPARE(quickly.barPlace, plainly.barPlace);
        QCOMPARE(quickly.pageStep, plainly.pageStep);
        QCOMPARE(quickly.maximum, plainly.maximum);
        QCOMPARE(quickly.value, plainly.value);
        QCOMPARE(quickly.caret, plainly.caret);
        QVERIFY2(quickly.text == plainly.text, qPrintable(firstDifference(quickly.text, plainly.text)));
        if (which == &MainControls::txtState && quick) {
            QVERIFY(plainly.relaidOut > 0); // the toolkit's way, which the quick one saves
            QCOMPARE(quickly.relaidOut, 0);
        }
    }
}

void TextDrawingTest::clearing_hides_the_bar_at_once_as_the_toolkit_does_on_the_next_pass_data()
{
    QTest::addColumn<QString>("text"); // what the box held before the click emptied it
    QTest::newRow("a read's reply, with the bar") << hexOf(3, 25, false);
    QTest::newRow("a long reply, scrolled") << hexOf(100, 60, false);
    QTest::newRow("an echo, no bar") << hexOf(1, 8, false);
    QTest::newRow("already empty") << QString();
}

void TextDrawingTest::clearing_hides_the_bar_at_once_as_the_toolkit_does_on_the_next_pass()
{
    QFETCH(QString, text);
    for (const auto which : {&MainControls::txtState, &MainControls::txtCommand}) {
        SeenBox seen[2];
        for (const bool atOnce : {false, true}) {
            ShownWindow shown;
            QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
            QPlainTextEdit *box = shown.ui.*which;
            box->setPlainText(text);
            QCoreApplication::processEvents();
            box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
            if (atOnce) {
                clearHexText(box);
                // Before any further pass of the event loop: no paint of the empty box with the bar.
                QVERIFY(!box->verticalScrollBar()->isVisible());
            } else {
                box->setPlainText(QString());
            }
            QCoreApplication::processEvents();
            const QScrollBar *bar = box->verticalScrollBar();
            SeenBox &s = seen[atOnce ? 1 : 0];
            s.text = box->viewport()->grab().toImage();
            s.bar = bar->isVisible();
            s.barPlace = box->viewport()->geometry();
            s.pageStep = bar->pageStep();
            s.maximum = bar->maximum();
            s.value = bar->value();
            s.caret = box->textCursor().position();
            QVERIFY(box->toPlainText().isEmpty());
        }
        QCOMPARE(seen[1].bar, seen[0].bar);
        QCOMPARE(seen[1].barPlace, seen[0].barPlace); // here the viewport's place
        QCOMPARE(seen[1].pageStep, seen[0].pageStep);
        QCOMPARE(seen[1].maximum, seen[0].maximum);
        QCOMPARE(seen[1].value, seen[0].value);
        QCOMPARE(seen[1].caret, seen[0].caret);
        QVERIFY2(seen[1].text == seen[0].text, qPrintable(firstDifference(seen[1].text, seen[0].text)));
    }
}

QTEST_MAIN(TextDrawingTest)
#include "tst_text_drawing.moc"
