// Whatever a technician types into any box of the window: every command that reads the box either takes it
// as the number grammar allows or refuses it with its own message, and a refusal sends nothing, changes no
// state field and leaves every other control as it was. The handlers are driven through their buttons.
#include "app/frm_main.h"
#include "support/fake_comm_port.h"
#include "support/recording_messages.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"
#include "ui/poll_timer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>

namespace {

// The messages as the technician reads them.
const QString kStationFormat = QStringLiteral("你输入的设备地址格式有误!");
const QString kFunctionFormat = QStringLiteral("你输入的功能码格式有误!");
const QString kDataLengthFormat = QStringLiteral("你输入的数据长度格式有误!");
const QString kStartFormat = QStringLiteral("你输入的起始地址格式有误!");
const QString kDataLengthRange = QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-10!");
const QString kPeriodFormat = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
const QString kPeriodRange = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
const QString kDigits = QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！");
const QString kCalibrationRange = QStringLiteral("你输入的值有误，正确的值范围为-10到10!");
const QString kBaud = QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!");
const QString kRegisterRange = QStringLiteral("你输入的值超出寄存器范围!");
const QString kPresentFormat = QStringLiteral("你输入的原设备地址格式有误!");
const QString kTargetFormat = QStringLiteral("你输入的目标设备地址格式有误!");
const QString kZeroAddress = QStringLiteral("请指定正确的设备地址，正确值范围为1-250");
const QString kAddressRange = QStringLiteral("请指定正确的设备地址，正确值范围为1-250!");

// What one command makes of one text: a message, or the six payload bytes it sends.
struct Outcome {
    QString message;
    QByteArray payload;
};
Outcome refused(const QString &message)
{
    return {message, {}};
}
Outcome sends(std::initializer_list<int> bytes)
{
    QByteArray payload;
    for (const int byte : bytes)
        payload.append(static_cast<char>(byte));
    return {{}, payload};
}

// A box and the button that reads it. Every text the grammar refuses gives noNumber; the four texts that
// are numbers have outcomes of their own. An empty message with an empty payload: nothing at all happens.
struct Target {
    const char *name;
    std::function<QWidget *(const MainControls &)> box;
    std::function<QWidget *(const MainControls &)> button; // nullptr: the box is a list's text field
    Outcome noNumber;
    Outcome minusZero;   // "-0"
    Outcome plusFive;    // "+5", and five after 9999 blanks
    Outcome beyondFloat; // "1e39": a double, but beyond single precision
};

QList<Target> targets()
{
    using C = const MainControls &;
    const auto read = [](C ui) -> QWidget * { return ui.comDoOnce; };
    const auto setRow = [](int row) { return [row](C ui) -> QWidget * { return ui.cmdSet[row]; }; };
    const auto value = [](int box) { return [box](C ui) -> QWidget * { return ui.txtValue[box]; }; };
    const auto change = [](C ui) -> QWidget * { return ui.cmdChangeID; };
    const Outcome nothing{};

    // Start-up texts: station 1, function 3, start 0, count 10, addresses 1 and 1, calibration 0.
    return {
        {"txtStationID by 单次", [](C ui) -> QWidget * { return ui.txtStationID; }, read, refused(kStationFormat),
         sends({0, 3, 0, 0, 0, 10}), sends({5, 3, 0, 0, 0, 10}), refused(kStationFormat)},
        {"txtStationID by 设置", [](C ui) -> QWidget * { return ui.txtStationID; }, setRow(0), refused(kStationFormat),
         sends({0, 6, 0x0A, 0, 0, 0}), sends({5, 6, 0x0A, 0, 0, 0}), refused(kStationFormat)},
        {"txtStationID by 读设备信息", [](C ui) -> QWidget * { return ui.txtStationID; },
         [](C ui) -> QWidget * { return ui.Command2; }, refused(kStationFormat), sends({0, 38, 0, 0, 0, 5}),
         sends({5, 38, 0, 0, 0, 5}), refused(kStationFormat)},
        {"txtFunID", [](C ui) -> QWidget * { return ui.txtFunID; }, read, refused(kFunctionFormat),
         sends({1, 0, 0, 0, 0, 10}), sends({1, 5, 0, 0, 0, 10}), refused(kFunctionFormat)},
        {"txtStartID", [](C ui) -> QWidget * { return ui.txtStartID; }, read, refused(kStartFormat),
         sends({1, 3, 0, 0, 0, 10}), sends({1, 3, 0, 5, 0, 10}), refused(kStartFormat)},
        {"txtDataLength", [](C ui) -> QWidget * { return ui.txtDataLength; }, read, refused(kDataLengthFormat),
         refused(kDataLengthRange), sends({1, 3, 0, 0, 0, 5}), refused(kDataLengthRange)},
        {"txtTimerSet", [](C ui) -> QWidget * { return ui.txtTimerSet; }, [](C ui) -> QWidget * { return ui.cmdOneM; },
         refused(kPeriodFormat), refused(kPeriodRange), refused(kPeriodRange), refused(kPeriodRange)},
        {"txtValue(3)", value(3), setRow(0), refused(kDigits), sends({1, 6, 0x0A, 0, 0, 0}),
         sends({1, 6, 0x0A, 0, 0x01, 0xF4}), refused(kCalibrationRange)},
        {"txtValue(4)", value(4), setRow(1), refused(kDigits), sends({1, 6, 0x0A, 2, 0, 0}),
         sends({1, 6, 0x0A, 2, 0x01, 0xF4}), refused(kCalibrationRange)},
        {"txtValue(5)", value(5), setRow(2), refused(kDigits), sends({1, 6, 0x0A, 4, 0, 0}),
         sends({1, 6, 0x0A, 4, 0x01, 0xF4}), refused(kRegisterRange)},
        {"txtValue(6)", value(6), setRow(3), refused(kDigits), sends({1, 6, 0x0A, 6, 0, 0}),
         sends({1, 6, 0x0A, 6, 0x01, 0xF4}), refused(kRegisterRange)},
        {"txtValue(7)", value(7), setRow(4), refused(kDigits), sends({1, 6, 0x0A, 8, 0, 0}),
         sends({1, 6, 0x0A, 8, 0x01, 0xF4}), refused(kRegisterRange)},
        {"txtValue(8)", value(8), setRow(5), refused(kDigits), sends({1, 6, 0x0A, 10, 0, 0}),
         sends({1, 6, 0x0A, 10, 0x01, 0xF4}), refused(kRegisterRange)},
        {"txtValue(9)", value(9), setRow(6), refused(kDigits), refused(kBaud), refused(kBaud), refused(kBaud)},
        {"txtSetID(0)", [](C ui) -> QWidget * { return ui.txtSetID[0]; }, change, refused(kPresentFormat),
         refused(kZeroAddress), sends({5, 6, 0x0B, 0, 0, 1}), refused(kAddressRange)},
        {"txtSetID(1)", [](C ui) -> QWidget * { return ui.txtSetID[1]; }, change, refused(kTargetFormat),
         refused(kZeroAddress), sends({1, 6, 0x0B, 0, 0, 5}), refused(kAddressRange)},
        // Typing into a list's text field, even with Enter, is no choice of an entry: nothing happens.
        {"Combo1", [](C ui) -> QWidget * { return ui.Combo1; }, nullptr, nothing, nothing, nothing, nothing},
        {"Combo2", [](C ui) -> QWidget * { return ui.Combo2; }, nullptr, nothing, nothing, nothing, nothing},
        {"Combo3", [](C ui) -> QWidget * { return ui.Combo3; }, nullptr, nothing, nothing, nothing, nothing},
        {"Combo4", [](C ui) -> QWidget * { return ui.Combo4; }, nullptr, nothing, nothing, nothing, nothing},
        {"Combo5", [](C ui) -> QWidget * { return ui.Combo5; }, nullptr, nothing, nothing, nothing, nothing},
    };
}

struct Input {
    const char *name;
    QString text;
    Outcome Target::*outcome;
};

QList<Input> inputs()
{
    return {
        {"empty", QString(), &Target::noNumber},
        {"blanks", QStringLiteral("   "), &Target::noNumber},
        {"letters", QStringLiteral("abc"), &Target::noNumber},
        {"digits then letters", QStringLiteral("12abc"), &Target::noNumber},
        {"lone minus", QStringLiteral("-"), &Target::noNumber},
        {"lone plus", QStringLiteral("+"), &Target::noNumber},
        {"lone point", QStringLiteral("."), &Target::noNumber},
        {"1e400", QStringLiteral("1e400"), &Target::noNumber},
        {"-0", QStringLiteral("-0"), &Target::minusZero},
        {"+5", QStringLiteral("+5"), &Target::plusFive},
        {"1e39", QStringLiteral("1e39"), &Target::beyondFloat},
        {"0x10", QStringLiteral("0x10"), &Target::noNumber},
        {"thousands separator", QStringLiteral("1,000"), &Target::noNumber},
        {"decimal comma", QStringLiteral("1,5"), &Target::noNumber},
        {"full-width digits", QStringLiteral("１２"), &Target::noNumber},
        {"10000 nines", QString(10000, QLatin1Char('9')), &Target::noNumber},
        {"10000 letters", QString(10000, QLatin1Char('x')), &Target::noNumber},
        {"9999 blanks then 5", QString(9999, QLatin1Char(' ')) + QLatin1Char('5'), &Target::plusFive},
        {"nan", QStringLiteral("nan"), &Target::noNumber},
        {"NaN", QStringLiteral("NaN"), &Target::noNumber},
        {"inf", QStringLiteral("inf"), &Target::noNumber},
        {"-Infinity", QStringLiteral("-Infinity"), &Target::noNumber},
    };
}

// Everything a refusal must leave alone: the state fields, every text and caption, the lists, the lamp
// and the poll timer.
struct Snapshot {
    WindowState state;
    QStringList texts;
    QObject *lamp = nullptr;
    int interval = 0;
    bool ticking = false;

    static Snapshot of(frmMain &window)
    {
        Snapshot shot;
        shot.state = window.state();
        for (const auto *edit : window.findChildren<QLineEdit *>())
            shot.texts << edit->objectName() + QLatin1Char('=') + edit->text();
        for (const auto *edit : window.findChildren<HexBox *>())
            shot.texts << edit->objectName() + QLatin1Char('=') + edit->toPlainText();
        for (const auto *label : window.findChildren<QLabel *>())
            shot.texts << label->objectName() + QLatin1Char('=') + label->text();
        for (const auto *list : window.findChildren<QComboBox *>()) {
            QStringList entries;
            for (int i = 0; i < list->count(); ++i)
                entries << list->itemText(i);
            shot.texts << list->objectName() + QLatin1Char('=') + QString::number(list->currentIndex()) +
                              QLatin1Char(':') + entries.join(QLatin1Char('|'));
        }
        shot.lamp = window.controls().Picture2->children().last();
        shot.interval = window.pollTimer().interval();
        shot.ticking = window.pollTimer().isTicking();
        return shot;
    }
};

// A read request empties SendText before its checks; an empty SendText reads as the empty text.
QString sendTextOf(const WindowState &state)
{
    return state.SendText.value_or(QString());
}

void typeInto(QWidget *box, const QString &text)
{
    QLineEdit *edit = qobject_cast<QLineEdit *>(box);
    if (auto *list = qobject_cast<QComboBox *>(box))
        edit = list->lineEdit();
    QVERIFY2(edit, "the box takes typed text");
    edit->clear();
    // Long texts are pasted; short ones typed key by key as a technician would. Characters beyond ASCII
    // come as a key event that carries only its text, as from an input method.
    if (text.size() > 64) {
        edit->insert(text);
    } else {
        for (const QChar c : text) {
            if (c.unicode() < 128)
                QTest::keyClick(edit, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    QCOMPARE(edit->text(), text);
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class BadInputTest : public QObject {
    Q_OBJECT

private slots:
    void every_box_data();
    void every_box();
};

void BadInputTest::every_box_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Outcome>("expected");

    const auto all = targets();
    for (int t = 0; t < all.size(); ++t) {
        for (const auto &input : inputs())
            QTest::addRow("%s, %s", all[t].name, input.name) << t << input.text << all[t].*input.outcome;
    }
}

void BadInputTest::every_box()
{
    QFETCH(int, target);
    QFETCH(QString, text);
    QFETCH(Outcome, expected);
    const Target what = targets().at(target);

    WindowOnFake bench;
    FakeCommPort &comm = bench.port;
    const RecordingMessages &messages = bench.messages;
    frmMain &window = *bench.window;
    window.show();
    QVERIFY(comm.portOpen()); // a refusal must not be mistaken for the closed-port path

    comm.clearLog();
    const Snapshot before = Snapshot::of(window);
    QWidget *box = what.box(window.controls());
    typeInto(box, text);
    if (QTest::currentTestFailed())
        return;
    const Snapshot typed = Snapshot::of(window);
    if (what.button)
        QTest::mouseClick(what.button(window.controls()), Qt::LeftButton);
    else
        QTest::keyClick(static_cast<QComboBox *>(box)->lineEdit(), Qt::Key_Return);

    if (!expected.payload.isEmpty()) {
        QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join(QLatin1Char('\n'))));
        QCOMPARE(comm.written.size(), 1);
        QCOMPARE(comm.written.front().size(), 8);
        QCOMPARE(comm.written.front().left(6).toHex(' '), expected.payload.toHex(' '));
        return;
    }

    const QStringList expectedMessages = expected.message.isEmpty() ? QStringList() : QStringList{expected.message};
    QCOMPARE(messages.texts(), expectedMessages);
    QVERIFY(comm.written.isEmpty());
    for (const QString &entry : std::as_const(comm.log))
        QVERIFY2(!entry.startsWith(QLatin1String("Output")), qPrintable(entry));
    if (!what.button) // no choice was made, so the component saw nothing at all
        QCOMPARE(comm.log, QStringList());

    const Snapshot after = Snapshot::of(window);
    QCOMPARE(after.state.CommNum, before.state.CommNum);
    QCOMPARE(after.state.CommRate, before.state.CommRate);
    QCOMPARE(after.state.HiByte, before.state.HiByte);
    QCOMPARE(after.state.LoByte, before.state.LoByte);
    QCOMPARE(after.state.PollEnabled, before.state.PollEnabled);
    QCOMPARE(sendTextOf(after.state), sendTextOf(before.state));
    QCOMPARE(after.state.ReplyKind, before.state.ReplyKind);
    QCOMPARE(after.state.ReplyLen, before.state.ReplyLen);
    QCOMPARE(after.state.RecvCount, before.state.RecvCount);
    QCOMPARE(after.texts, typed.texts); // the box keeps what was typed; nothing else moves
    QCOMPARE(after.lamp, before.lamp);
    QCOMPARE(after.interval, before.interval);
    QCOMPARE(after.ticking, before.ticking);
    QVERIFY(comm.portOpen());
}

QTEST_MAIN(BadInputTest)
#include "tst_bad_input.moc"
