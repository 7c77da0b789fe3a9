// The window's language: Chinese unless the technician asks for English, whatever the system's locale; in
// English no Chinese is left anywhere a technician or a screen reader would meet it, every English text fits
// the control the Chinese was placed for, and every message box says in English what ht4730ctl says.
#include "app/frm_main.h"
#include "app/language.h"
#include "support/every_kind.h"
#include "support/fake_comm_port.h"
#include "support/recording_messages.h"
#include "support/window_bench.h"
#include "texts/texts.h"
#include "texts/translated.h"
#include "ui/hex_box.h"
#include "ui/main_layout.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// What a technician does to the window on its fake port.
using Step = std::function<void(frmMain &, FakeCommPort &)>;
Q_DECLARE_METATYPE(Step)

namespace {

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Han characters, CJK punctuation and the full-width forms (the Chinese texts' "：", "！" and "，").
bool holdsCjk(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
               (u >= 0xFF00 && u <= 0xFFEF) || c.isSurrogate();
    });
}

// Every text the window shows or tells a screen reader, named by the control it belongs to.
QList<QPair<QString, QString>> shownTexts(QWidget *window)
{
    QList<QPair<QString, QString>> texts;
    const auto add = [&texts](const QObject *control, const QString &what, const QString &text) {
        if (!text.isEmpty())
            texts.append({control->objectName() + QLatin1Char(' ') + what, text});
    };
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *widget : std::as_const(widgets)) {
        add(widget, QStringLiteral("window title"), widget->windowTitle());
        add(widget, QStringLiteral("tooltip"), widget->toolTip());
        add(widget, QStringLiteral("status tip"), widget->statusTip());
        add(widget, QStringLiteral("what's this"), widget->whatsThis());
        add(widget, QStringLiteral("accessible name"), widget->accessibleName());
        add(widget, QStringLiteral("accessible description"), widget->accessibleDescription());
        if (const auto *label = qobject_cast<QLabel *>(widget))
            add(widget, QStringLiteral("caption"), label->text());
        if (const auto *button = qobject_cast<QAbstractButton *>(widget))
            add(widget, QStringLiteral("caption"), button->text());
        if (const auto *frame = qobject_cast<QGroupBox *>(widget))
            add(widget, QStringLiteral("caption"), frame->title());
        if (const auto *box = qobject_cast<QLineEdit *>(widget)) {
            add(widget, QStringLiteral("text"), box->text());
            add(widget, QStringLiteral("placeholder"), box->placeholderText());
        }
        if (const auto *box = qobject_cast<HexBox *>(widget))
            add(widget, QStringLiteral("text"), box->toPlainText());
        if (const auto *list = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < list->count(); ++i) {
                add(widget, QStringLiteral("entry %1").arg(i), list->itemText(i));
                add(widget, QStringLiteral("entry %1 tooltip").arg(i), list->itemData(i, Qt::ToolTipRole).toString());
            }
        }
    }
    return texts;
}

// A text that does not fit the room its control gives it.
struct Cut {
    QString control;
    QString text;
    int needed = 0;
    int room = 0;
};

// The width the ink of a text takes from where it starts: its advance, less the last glyph's blank right edge.
int inkWidth(const QFontMetrics &metrics, const QString &text)
{
    if (text.isEmpty())
        return 0;
    return metrics.horizontalAdvance(text) - std::max(0, metrics.rightBearing(text.back()));
}

// The room a label's text has: its own width, up to the first control in front of it that covers the line
// the text is drawn on.
int labelRoom(const QLabel *label)
{
    int room = label->contentsRect().width();
    const int lineHeight = QFontMetrics(label->font()).height();
    const QRect line(label->x(), label->y() + (label->height() - lineHeight) / 2, label->width(), lineHeight);
    const QObjectList &siblings = label->parentWidget()->children();
    for (qsizetype i = siblings.indexOf(label) + 1; i < siblings.size(); ++i) {
        const auto *cover = qobject_cast<const QWidget *>(siblings.at(i));
        if (cover && !cover->isHidden() && cover->geometry().intersects(line) && cover->x() > label->x())
            room = std::min(room, cover->x() - label->x());
    }
    return room;
}

QList<Cut> cutTexts(frmMain &window)
{
    QList<Cut> cuts;
    const MainControls &ui = window.controls();
    const auto check = [&cuts](const QWidget *control, const QString &text, int needed, int room) {
        if (needed > room)
            cuts.append({control->objectName(), text, needed, room});
    };

    for (const QLabel *label : window.findChildren<QLabel *>()) {
        const QString text = label->text();
        if (text.isEmpty())
            continue;
        const QFontMetrics metrics(label->font());
        if (label == ui.Label2[7]) {
            // The address change's caption: its first word before the present address box, the rest between
            // that box (and a gap of two pixels) and the new address box.
            const qsizetype split = text.indexOf(QLatin1Char(' '));
            qsizetype tail = split;
            while (tail < text.size() && text.at(tail) == QLatin1Char(' '))
                ++tail;
            const QString rest = text.mid(tail).trimmed();
            check(label, text.left(split), metrics.horizontalAdvance(text.left(split)),
                  ui.txtSetID[0]->x() - label->x());
            const int restStart = std::max(metrics.horizontalAdvance(text.left(tail)),
                                           ui.txtSetID[0]->geometry().right() + 3 - label->x());
            check(label, rest, restStart + inkWidth(metrics, rest), ui.txtSetID[1]->x() - label->x());
            continue;
        }
        check(label, text, inkWidth(metrics, text), labelRoom(label));
    }
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        check(button, button->text(), inkWidth(QFontMetrics(button->font()), button->text()), contents.width());
    }
    for (const QGroupBox *frame : window.findChildren<QGroupBox *>()) {
        // The caption starts a little way in and must end before the frame's right edge does.
        const int indent = QFontMetrics(frame->font()).averageCharWidth();
        check(frame, frame->title(), inkWidth(QFontMetrics(frame->font()), frame->title()),
              frame->width() - 2 * indent);
    }
    for (const QComboBox *list : window.findChildren<QComboBox *>()) {
        const QLineEdit *field = list->lineEdit();
        const QMargins margins = field->textMargins();
        // QLineEdit starts its text two pixels in from its margins and clips it at the right margin.
        const int room = field->contentsRect().width() - margins.left() - margins.right() - 2;
        // The entries that are words; the port names beyond COM9 were always cut at their start in this field.
        for (int i = 0; i < list->count(); ++i) {
            const QString entry = list->itemText(i);
            if (!entry.startsWith(QLatin1String("COM")))
                check(list, entry, inkWidth(QFontMetrics(field->font()), entry), room);
        }
    }
    return cuts;
}

QString describe(const QList<Cut> &cuts)
{
    QStringList lines;
    for (const Cut &cut : cuts)
        lines << QStringLiteral("%1 \"%2\": %3 px in %4 px").arg(cut.control, cut.text).arg(cut.needed).arg(cut.room);
    return lines.join(QLatin1Char('\n'));
}

// The window in a language, on the fake port with COM1 free, built after the language is installed.
struct Bench {
    explicit Bench(app::Language language) : missing(app::useLanguage(language)) {}
    ~Bench() { app::useLanguage(app::Language::Chinese); }
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    QString missing;
    WindowOnFake onFake;
    FakeCommPort &port = onFake.port;
    RecordingMessages &messages = onFake.messages;
    frmMain &window = *onFake.window;
};

} // namespace

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void default_start_on_an_english_system_is_chinese();
    void english_window_shows_no_chinese();
    void every_message_says_in_english_what_the_command_line_says();
    void every_text_fits_its_control_data();
    void every_text_fits_its_control();
    void every_message_box_in_english_data();
    void every_message_box_in_english();
    void the_message_box_button_follows_the_language_data();
    void the_message_box_button_follows_the_language();
    void the_text_boxes_menus_follow_the_language_data();
    void the_text_boxes_menus_follow_the_language();
    void the_program_answers_its_arguments_without_a_display_data();
    void the_program_answers_its_arguments_without_a_display();
    void the_program_says_when_its_translation_is_missing();
};

void LanguageTest::choice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("error"); // part of the refusal; empty: the choice stands

    QTest::newRow("nothing chosen") << QStringList{} << QString() << false << QString();
    QTest::newRow("--lang en") << QStringList{"--lang", "en"} << QString() << true << QString();
    QTest::newRow("--lang=en") << QStringList{"--lang=en"} << QString() << true << QString();
    QTest::newRow("--lang zh") << QStringList{"--lang", "zh"} << QString() << false << QString();
    QTest::newRow("HT4730_LANG=en") << QStringList{} << QString("en") << true << QString();
    QTest::newRow("HT4730_LANG=zh") << QStringList{} << QString("zh") << false << QString();
    QTest::newRow("the option over the variable") << QStringList{"--lang", "zh"} << QString("en") << false << QString();
    QTest::newRow("the last option counts")
        << QStringList{"--lang", "zh", "--lang=en"} << QString() << true << QString();
    QTest::newRow("other arguments pass")
        << QStringList{"-style", "fusion", "--lang", "en"} << QString() << true << QString();
    QTest::newRow("--lang without a value")
        << QStringList{"--lang"} << QString() << false << QString("--lang takes en (English) or zh (Chinese)");
    QTest::newRow("--lang fr") << QStringList{"--lang", "fr"} << QString() << false << QString("not 'fr'");
    QTest::newRow("--lang EN is not en") << QStringList{"--lang", "EN"} << QString() << false << QString("not 'EN'");
    QTest::newRow("--lang= empty") << QStringList{"--lang="} << QString() << false << QString("not ''");
    QTest::newRow("HT4730_LANG=de") << QStringList{} << QString("de") << false << QString("HT4730_LANG takes");
    QTest::newRow("a refused variable under a good option")
        << QStringList{"--lang", "en"} << QString("de") << true << QString();
}

void LanguageTest::choice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(bool, english);
    QFETCH(QString, error);
    arguments.prepend(QStringLiteral("ht4730-tool"));
    const app::LanguageChoice choice = app::chooseLanguage(arguments, environment);
    if (error.isEmpty()) {
        QVERIFY2(choice.error.isEmpty(), qPrintable(choice.error));
        QCOMPARE(choice.language == app::Language::English, english);
    } else {
        QVERIFY2(choice.error.contains(error), qPrintable(choice.error));
    }
}

// main() sets LANG and LC_ALL to en_US.UTF-8 before the application exists, as an English desktop does.
void LanguageTest::default_start_on_an_english_system_is_chinese()
{
    QCOMPARE(QLocale::system().name(), QStringLiteral("en_US"));
    const app::LanguageChoice choice =
        app::chooseLanguage(QCoreApplication::arguments(), qEnvironmentVariable("HT4730_LANG"));
    QVERIFY(choice.error.isEmpty());
    QCOMPARE(choice.language, app::Language::Chinese);
    Bench bench(choice.language);
    QCOMPARE(bench.window.windowTitle(), QStringLiteral("HT4730K温湿度看板工具软件"));
    QCOMPARE(bench.window.controls().Frame5->title(), QStringLiteral("串口设置"));
    QCOMPARE(bench.window.controls().cmdReadAdd->text(), QStringLiteral("读地址"));
    QCOMPARE(bench.window.controls().Combo3->itemText(0), QStringLiteral("无校验"));
    bench.window.comDoOnce_Click();
    bench.window.controls().txtStationID->setText(QStringLiteral("x"));
    bench.window.comDoOnce_Click();
    QCOMPARE(bench.messages.texts(), QStringList{QStringLiteral("你输入的设备地址格式有误!")});
}

void LanguageTest::english_window_shows_no_chinese()
{
    Bench bench(app::Language::English);
    QVERIFY2(bench.missing.isEmpty(), qPrintable(bench.missing));
    const auto texts = shownTexts(&bench.window);
    QStringList chinese;
    for (const auto &[where, text] : texts) {
        if (holdsCjk(text))
            chinese << where + QStringLiteral(": ") + text;
    }
    QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(QLatin1Char('\n'))));
    // The walk saw the window: its title, the frames, a button, a tooltip and a screen reader's name.
    QCOMPARE(bench.window.windowTitle(), QStringLiteral("HT4730K Temperature and Humidity Board Tool"));
    const MainControls &ui = bench.window.controls();
    QCOMPARE(ui.Frame12->title(), QStringLiteral("Device address change"));
    QCOMPARE(ui.cmdReadAdd->text(), QStringLiteral("Read address"));
    QCOMPARE(ui.imgConnected->toolTip(), QStringLiteral("Link state"));
    QCOMPARE(ui.txtValue[3]->accessibleName(), QStringLiteral("Temp. calibration"));
    QVERIFY(texts.size() > 100);
}

// One table for both front ends: the English window shows each message exactly as ht4730ctl prints it.
void LanguageTest::every_message_says_in_english_what_the_command_line_says()
{
    QVERIFY(app::useLanguage(app::Language::English).isEmpty());
    for (const auto refusal : kEveryRefusal) {
        const texts::Message message = texts::message(refusal);
        for (const texts::Text &text : {message.text, message.title}) {
            const QString shown = texts::translated(text);
            QVERIFY2(!holdsCjk(shown), qPrintable(shown));
            QCOMPARE(shown, textOf(text.english));
        }
    }
    for (const auto check : kEveryReplyCheck)
        QCOMPARE(texts::translated(texts::replyVerdict(check)), textOf(texts::replyVerdict(check).english));
    app::useLanguage(app::Language::Chinese);
    // Without the English translation the window's Chinese comes back.
    QCOMPARE(texts::translated(texts::message(modbus::Refusal::PortOpenFailed).title), QStringLiteral("出错提示"));
}

void LanguageTest::every_text_fits_its_control_data()
{
    QTest::addColumn<bool>("english");
    // The Chinese window is measured by the same rule, which shows the rule asks no more than its places give.
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

void LanguageTest::every_text_fits_its_control()
{
    QFETCH(bool, english);
    Bench bench(english ? app::Language::English : app::Language::Chinese);
    QVERIFY2(bench.missing.isEmpty(), qPrintable(bench.missing));
    const QList<Cut> cuts = cutTexts(bench.window);
    QVERIFY2(cuts.isEmpty(), qPrintable(describe(cuts)));
}

void LanguageTest::every_message_box_in_english_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");

    const auto typed = [](QLineEdit *MainControls::*box, const char *text, void (frmMain::*click)()) {
        return Step([box, text, click](frmMain &window, FakeCommPort &) {
            (window.controls().*box)->setText(QString::fromLatin1(text));
            (window.*click)();
        });
    };
    const auto value = [](int box, const char *text, int row) {
        return Step([box, text, row](frmMain &window, FakeCommPort &) {
            window.controls().txtValue[box]->setText(QString::fromLatin1(text));
            window.cmdSet_Click(row);
        });
    };
    const auto address = [](int box, const char *text) {
        return Step([box, text](frmMain &window, FakeCommPort &) {
            window.controls().txtSetID[box]->setText(QString::fromLatin1(text));
            window.cmdChangeID_Click();
        });
    };
    const auto row = [](const char *name, const Step &step, const char *text, const char *title = "") {
        QTest::newRow(name) << step << QString::fromLatin1(text) << QString::fromLatin1(title);
    };

    row("station", typed(&MainControls::txtStationID, "x", &frmMain::comDoOnce_Click),
        "the station must be a number from 0 to 255");
    row("function", typed(&MainControls::txtFunID, "x", &frmMain::comDoOnce_Click),
        "the function code must be a number from 0 to 255");
    row("count", typed(&MainControls::txtDataLength, "x", &frmMain::comDoOnce_Click),
        "the register count must be a number");
    row("start", typed(&MainControls::txtStartID, "x", &frmMain::comDoOnce_Click),
        "the start register must be a number from 0 to 255");
    row("count 11", typed(&MainControls::txtDataLength, "11", &frmMain::comDoOnce_Click),
        "the register count must lie from 1 to 10");
    row("period", typed(&MainControls::txtTimerSet, "x", &frmMain::cmdOneM_Click),
        "the period must be a number of milliseconds from 50 to 60000");
    row("period 49", typed(&MainControls::txtTimerSet, "49", &frmMain::cmdOneM_Click),
        "the period must lie from 50 to 60000 ms");
    row("calibration letters", value(3, "x", 0), "the value must be a number");
    row("calibration 11", value(3, "11", 0), "a calibration must lie from -10 to 10");
    row("baud 1200", value(9, "1200", 6), "the baud rate must be 2400, 4800, 9600, 19200 or 38400");
    row("limit 700", value(5, "700", 2), "the value does not fit the board's 16-bit register");
    row("present address", address(0, "x"), "the present address must be a number");
    row("new address", address(1, "x"), "the new address must be a number");
    row("new address 0", address(1, "0"), "an address must lie from 1 to 250");
    row("new address 251", address(1, "251"), "an address must lie from 1 to 250");
    row("no port chosen", Step([](frmMain &window, FakeCommPort &) {
            window.controls().Combo1->setCurrentIndex(-1);
            window.Combo1_Click();
        }),
        "choose a port");
    row("read on a closed port", Step([](frmMain &window, FakeCommPort &) {
            window.Command1_Click();
            window.comDoOnce_Click();
        }),
        "the serial port is not open: check whether another program holds it");
    row("open failure", Step([](frmMain &window, FakeCommPort &port) {
            window.Command1_Click();
            port.unavailablePorts.insert(1);
            window.cmdCom_Click();
        }),
        "the serial port is open already or in use", "Error");
    row("send failure", Step([](frmMain &window, FakeCommPort &port) {
            port.failWrites = true;
            window.cmdReadAdd_Click();
        }),
        "sending failed: check the serial connection");
}

void LanguageTest::every_message_box_in_english()
{
    QFETCH(Step, step);
    QFETCH(QString, text);
    QFETCH(QString, title);
    Bench bench(app::Language::English);
    QVERIFY2(bench.missing.isEmpty(), qPrintable(bench.missing));
    QVERIFY2(bench.port.portOpen(), "COM1 opens at start-up");
    step(bench.window, bench.port);
    QCOMPARE(bench.messages.shown.size(), 1);
    QCOMPARE(bench.messages.shown[0].text, text);
    QCOMPARE(bench.messages.shown[0].title, title);
    QCOMPARE(bench.messages.shown[0].icon, title.isEmpty() ? MessageBoxes::Icon::None : MessageBoxes::Icon::Warning);
}

void LanguageTest::the_message_box_button_follows_the_language_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("button");
    QTest::newRow("Chinese") << false << QStringLiteral("确定");
    QTest::newRow("English") << true << QStringLiteral("OK");
}

// Qt's own texts come from Qt's translations for the chosen language (qt6-translations-l10n).
void LanguageTest::the_message_box_button_follows_the_language()
{
    QFETCH(bool, english);
    QFETCH(QString, button);
    const QString missing = app::useLanguage(english ? app::Language::English : app::Language::Chinese);
    const auto restore = qScopeGuard([] { app::useLanguage(app::Language::Chinese); });
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("text"), QMessageBox::Ok);
    QVERIFY(box.button(QMessageBox::Ok));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), button);
}

void LanguageTest::the_text_boxes_menus_follow_the_language_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("copy");
    QTest::newRow("Chinese") << false << QStringLiteral("复制(&C)");
    QTest::newRow("English") << true << QStringLiteral("&Copy");
}

// The menu a right click (or the menu key) opens on a text box is Qt's, or in the hex boxes the same entries
// in Qt's words: both come from Qt's translations, so no entry is left in the other language.
void LanguageTest::the_text_boxes_menus_follow_the_language()
{
    QFETCH(bool, english);
    QFETCH(QString, copy);
    Bench bench(english ? app::Language::English : app::Language::Chinese);
    QVERIFY2(bench.missing.isEmpty(), qPrintable(bench.missing));
    bench.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.window));
    const MainControls &ui = bench.window.controls();
    for (QWidget *box : std::initializer_list<QWidget *>{ui.txtStationID, ui.txtValue[3], ui.txtCommand, ui.txtState}) {
        QContextMenuEvent press(QContextMenuEvent::Keyboard, QPoint(4, 4), box->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(box, &press);
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY2(menu, qPrintable(box->objectName()));
        const auto close = qScopeGuard([menu] { menu->close(); });
        QStringList entries;
        for (const QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            // The shortcut stands after a tab.
            entries << action->text().section(QLatin1Char('\t'), 0, 0);
            QVERIFY2(holdsCjk(action->text()) == !english,
                     qPrintable(box->objectName() + QStringLiteral(": ") + action->text()));
        }
        QVERIFY2(entries.contains(copy), qPrintable(box->objectName() + QStringLiteral(": ") + entries.join(", ")));
    }
}

void LanguageTest::the_program_answers_its_arguments_without_a_display_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment"); // HT4730_LANG; empty: not set
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--help names --lang en")
        << QStringList{"--lang", "en", "--help"} << QString() << 0
        << QString("  --lang en   the window in English (also HT4730_LANG=en); Chinese (zh) when none is chosen,\n")
        << QString();
    QTest::newRow("--lang fr") << QStringList{"--lang", "fr"} << QString() << 2 << QString()
                               << QString("ht4730-tool: --lang takes en (English) or zh (Chinese), not 'fr'\n");
    QTest::newRow("--lang without a value") << QStringList{"--lang"} << QString() << 2 << QString()
                                            << QString("ht4730-tool: --lang takes en (English) or zh (Chinese)\n");
    QTest::newRow("HT4730_LANG=de") << QStringList{} << QString("de") << 2 << QString()
                                    << QString(
                                           "ht4730-tool: HT4730_LANG takes en (English) or zh (Chinese), not 'de'\n");
}

// A refused language is said before any window exists: with no display at all the program still answers,
// with exit code 2 and nothing but the reason on its error output.
void LanguageTest::the_program_answers_its_arguments_without_a_display()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HT4730_LANG"})
        env.remove(QLatin1String(name));
    if (!environment.isEmpty())
        env.insert(QStringLiteral("HT4730_LANG"), environment);
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(HT4730_TOOL_PATH), arguments);
    QVERIFY2(tool.waitForFinished(60000), "ht4730-tool did not end");
    const QString printed = QString::fromLocal8Bit(tool.readAllStandardOutput());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    if (out.isEmpty())
        QCOMPARE(printed, QString());
    else
        QVERIFY2(printed.contains(out), qPrintable(printed));
    QCOMPARE(QString::fromLocal8Bit(tool.readAllStandardError()), err);
}

// A program copied away from its share folder still opens, in Chinese, and says which file it did not find.
void LanguageTest::the_program_says_when_its_translation_is_missing()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString copy = folder.filePath(QStringLiteral("ht4730-tool"));
    QVERIFY(QFile::copy(QStringLiteral(HT4730_TOOL_PATH), copy));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // COM1 is no port of this machine: the window opens nothing.
    env.insert(QStringLiteral("HT4730_COM1"), folder.filePath(QStringLiteral("no-such-line")));
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(copy, {QStringLiteral("--lang"), QStringLiteral("en")});
    QVERIFY2(tool.waitForStarted(60000), qPrintable(tool.errorString()));
    const auto stop = qScopeGuard([&tool] {
        tool.kill();
        tool.waitForFinished(60000);
    });
    QString said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += QString::fromLocal8Bit(tool.readAllStandardError()))
                                  .contains(QLatin1String("the window shows its Chinese texts\n")),
                              qPrintable(said), 60000);
    // Qt may warn on the same output (XDG_RUNTIME_DIR not set); the program's own line is one of its own.
    QVERIFY2(said.contains(QLatin1String("\nht4730-tool: not found: ht4730-tool_en.qm (looked in ")) ||
                 said.startsWith(QLatin1String("ht4730-tool: not found: ht4730-tool_en.qm (looked in ")),
             qPrintable(said));
    QVERIFY2(said.contains(folder.filePath(QStringLiteral("translations"))), qPrintable(said));
    // It goes on with its window rather than stop at the missing file.
    QCOMPARE(tool.state(), QProcess::Running);
}

int main(int argc, char *argv[])
{
    // An English desktop: the window must not follow it.
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LC_ALL", "en_US.UTF-8");
    qunsetenv("LANGUAGE");
    qunsetenv("HT4730_LANG");
    QApplication application(argc, argv);
    LanguageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_language.moc"
