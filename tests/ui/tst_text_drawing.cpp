// The counts change on every read and are drawn without the OpenType shaping pass; they must look the same
// for it.
#include "support/paint_count.h"
#include "ui/main_layout.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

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

} // namespace

class TextDrawingTest : public QObject {
    Q_OBJECT

private slots:
    void counts_look_as_with_shaping_data();
    void counts_look_as_with_shaping();
    void a_new_count_repaints_neither_the_slanted_line_nor_the_frame();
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
    QTest::newRow("the highest receive count") << QStringLiteral("2147483647");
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

    // Without the margins that keep a count's repaint inside its label's contents: the same picture, for
    // every count that fits its label (a count of the window has at most ten digits and fits).
    for (QLabel *label : counts(ui)) {
        if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
            return;
        label->setContentsMargins(0, 0, 0, 0);
    }
    const QImage unmargined = shown.window.grab().toImage();
    QVERIFY2(built == unmargined, qPrintable(firstDifference(built, unmargined)));
}

void TextDrawingTest::a_new_count_repaints_neither_the_slanted_line_nor_the_frame()
{
    ShownWindow shown;
    const MainControls &ui = shown.ui;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    QCoreApplication::processEvents();
    // The line does reach into the receive count: without the margins its repaint would draw the line too.
    QVERIFY(ui.Line1->geometry().intersects(ui.lblErrCounter->geometry()));
    PaintCount line(ui.Line1);
    PaintCount frame(ui.Frame5);
    PaintCount receiveCount(ui.lblErrCounter);
    for (int count = 2; count < 12; ++count) {
        ui.lblErrCounter->setText(QString::number(count * 997));
        ui.lblCounter->setText(QString::number(count * 991));
        QTRY_COMPARE_WITH_TIMEOUT(receiveCount.count, count - 1, 5000);
    }
    QCOMPARE(line.count, 0);
    QCOMPARE(frame.count, 0);
}

QTEST_MAIN(TextDrawingTest)
#include "tst_text_drawing.moc"
