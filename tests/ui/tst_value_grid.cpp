// The window's value grid against the board's register table: one row per register, in register order, its
// label the register's caption, and a set button beside every written register and no other.
#include "modbus/board_map.h"
#include "ui/main_layout.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The label at the left end of the box's line, in the box's frame.
const QLabel *rowLabelOf(const QLineEdit *box)
{
    const QLabel *found = nullptr;
    for (const QLabel *label : box->parentWidget()->findChildren<const QLabel *>(Qt::FindDirectChildrenOnly))
        if (label->geometry().top() == box->geometry().top() && label->geometry().right() < box->geometry().left() &&
            (!found || label->geometry().left() < found->geometry().left()))
            found = label;
    return found;
}

struct LaidOutWindow {
    QWidget window;
    MainControls controls;
    LaidOutWindow() : controls(buildMainLayout(&window)) {}
};

} // namespace

class ValueGridTest : public QObject {
    Q_OBJECT

private slots:
    void a_row_per_register_data();
    void a_row_per_register();
    void rows_in_register_order();
};

void ValueGridTest::a_row_per_register_data()
{
    QTest::addColumn<int>("number");
    for (const board::Register &reg : board::kRegisters)
        QTest::newRow(std::string(reg.name).c_str()) << int(reg.number);
}

void ValueGridTest::a_row_per_register()
{
    QFETCH(int, number);
    const board::Register &reg = board::kRegisters.at(static_cast<std::size_t>(number));
    LaidOutWindow laidOut;
    const MainControls &c = laidOut.controls;
    const QLineEdit *box = c.txtValue.at(static_cast<std::size_t>(number));
    QVERIFY(box);
    QCOMPARE(box->objectName(), QStringLiteral("txtValue(%1)").arg(number));
    QCOMPARE(box->parentWidget(), static_cast<QWidget *>(c.Frame3));
    const QLabel *label = rowLabelOf(box);
    QVERIFY2(label, "no label on the box's line");
    QCOMPARE(label->text(), textOf(reg.caption));
    QCOMPARE(box->accessibleName(), textOf(reg.caption));

    // A set button on the box's line exactly when the register is written: cmdSet(i) for parameter row i.
    QList<const QPushButton *> buttonsOnTheLine;
    for (const QPushButton *button : c.cmdSet)
        if (button && button->isVisibleTo(&laidOut.window) && button->geometry().top() == box->geometry().top())
            buttonsOnTheLine << button;
    if (!reg.written) {
        QVERIFY(buttonsOnTheLine.isEmpty());
        return;
    }
    QCOMPARE(buttonsOnTheLine.size(), 1);
    QCOMPARE(buttonsOnTheLine.front()->objectName(), QStringLiteral("cmdSet(%1)").arg(board::parameterRowOf(reg)));
}

void ValueGridTest::rows_in_register_order()
{
    LaidOutWindow laidOut;
    int above = -1;
    for (const QLineEdit *box : laidOut.controls.txtValue) {
        QVERIFY(box);
        QVERIFY2(box->geometry().top() > above, qPrintable(box->objectName()));
        above = box->geometry().top();
    }
}

QTEST_MAIN(ValueGridTest)
#include "tst_value_grid.moc"
