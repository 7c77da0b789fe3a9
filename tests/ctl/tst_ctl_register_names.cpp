// Every place that lists the board's registers for the technician against the register table: ht4730ctl's
// help, its manual page, its bash completion and the columns of its log. A register added to the table, or
// renamed, fails here until each list names it.
#include "ctl/help.h"
#include "ctl/log.h"
#include "ctl/values.h"
#include "modbus/board_map.h"
#include "support/source_text.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The size is passed along because a string_view need not end in a null character.
QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Names in the order of the table, which the ordered comparisons rely on; with writtenOnly, just
// the registers that can be set.
QStringList namesOf(bool writtenOnly)
{
    QStringList names;
    for (const board::Register &reg : board::kRegisters)
        if (!writtenOnly || reg.written)
            names << textOf(reg.name);
    return names;
}

// The rates are stored as floats; the cast gives them as plain whole numbers, in the table's
// order.
QStringList bauds()
{
    QStringList rates;
    for (const float rate : board::kBaudRates)
        rates << QString::number(static_cast<int>(rate));
    return rates;
}

// The words of a text that are register names, in the order they stand (a name given twice counts once).
QStringList registerNamesIn(const QString &text)
{
    QStringList found;
    // Lower-case words of two letters or more, with hyphens allowed inside only, so "temp-cal,"
    // gives "temp-cal" whole and NAME is passed over.
    static const QRegularExpression word(QStringLiteral("[a-z][a-z-]*[a-z]"));
    for (auto match = word.globalMatch(text); match.hasNext();) {
        const QString name = match.next().captured();
        // The register table decides what counts, so ordinary words of the prose around a list
        // drop out here.
        if (board::registerNamed(name.toStdString()) && !found.contains(name))
            found << name;
    }
    return found;
}

// The manual page's text of one command's entry, with troff's escaped hyphens as hyphens.
QString manualEntry(const QString &command)
{
    // Without this a name written "temp\-cal" in the page would be split at the backslash and not
    // be found.
    const QString page = sourceFile("data/man/ht4730ctl.1").replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // The three ways an entry's head is written: with an argument, quoted, or the bare command.
    // The space or line break after %1 keeps a command from matching a longer word that starts
    // with it.
    for (const QString &head :
         {QStringLiteral("\n.BI %1 "), QStringLiteral("\n.BI \"%1 "), QStringLiteral("\n.B %1\n")}) {
        const QString entry = between(page, head.arg(command), QStringLiteral("\n.TP"));
        if (!entry.isEmpty())
            return entry;
    }
    // No entry gives empty text, which the callers' checks turn into a failure.
    return {};
}

// The words of one `local NAME="..."` line of the completion.
QStringList completionList(const QString &name)
{
    // Takes what stands between the quotes of the first such line; a line that is not there gives
    // an empty list, which fails the comparison with the table.
    const QRegularExpression line(QStringLiteral("local %1=\"([^\"]*)\"").arg(name));
    const auto match = line.match(sourceFile("data/completion/ht4730ctl"));
    return match.hasMatch() ? match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList{};
}

// An empty command gives the general help, the text of plain --help.
QString help(const char *command)
{
    return QString::fromStdString(ctl::helpText(command));
}

} // namespace

class CtlRegisterNamesTest : public QObject {
    Q_OBJECT

private slots:
    void lists_name_every_register_data();
    void lists_name_every_register();
    void messages_name_the_table();
    void factory_defaults_in_the_help_and_the_manual();
    void baud_rates_in_the_completion();
    void log_columns();
};

// Each row cuts one list out of its text by the words around it. Rewording those marks in the help
// or the manual therefore fails the row as surely as a missing name.
void CtlRegisterNamesTest::lists_name_every_register_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("inOrder");
    const QStringList all = namesOf(false);
    const QStringList written = namesOf(true);
    // The cut ends at "(set", so the note about what set takes is left to
    // messages_name_the_table().
    QTest::newRow("--help") << between(help(""), QStringLiteral("\nNames:"), QStringLiteral("(set")) << all << true;
    QTest::newRow("get --help") << between(help("get"), QStringLiteral("NAME:"), QStringLiteral(".\n")) << all << true;
    QTest::newRow("set --help") << between(help("set"), QStringLiteral("NAME:"), QStringLiteral(".\n")) << written
                                << true;
    // The plan's columns are checked for completeness only, since their order in the sentence is
    // free.
    QTest::newRow("provision --help: the plan's columns")
        << between(help("provision"), QStringLiteral("header naming any"), QStringLiteral(";")) << written << false;
    QTest::newRow("manual: get") << manualEntry(QStringLiteral("get")) << all << true;
    QTest::newRow("manual: set") << between(manualEntry(QStringLiteral("set")), QStringLiteral("("),
                                            QStringLiteral(")"))
                                 << written << true;
    QTest::newRow("manual: provision, the plan's columns")
        << between(manualEntry(QStringLiteral("provision")), QStringLiteral("naming any"), QStringLiteral(")"))
        << written << false;
    // The completion's words are joined to one text so that this list goes through the same search
    // as the prose.
    QTest::newRow("completion: get") << completionList(QStringLiteral("names")).join(QLatin1Char(' ')) << all << true;
    QTest::newRow("completion: set") << completionList(QStringLiteral("writable")).join(QLatin1Char(' ')) << written
                                     << true;
}

void CtlRegisterNamesTest::lists_name_every_register()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(bool, inOrder);
    // Tells a list that moved or was reworded from one that lacks a name.
    QVERIFY2(!text.isEmpty(), "the list is not where it was looked for");
    QStringList found = registerNamesIn(text);
    // Both sides are sorted, so a missing name or a measured one among the writable still fails.
    if (!inOrder) {
        found.sort();
        names.sort();
    }
    QCOMPARE(found, names);
}

void CtlRegisterNamesTest::messages_name_the_table()
{
    QCOMPARE(QString::fromStdString(ctl::allNames()), namesOf(false).join(QLatin1Char(' ')));
    QCOMPARE(QString::fromStdString(ctl::writableNames()), namesOf(true).join(QLatin1Char(' ')));
    // "(set takes the last seven)", or the written registers by their first and last name.
    const QString note = between(help(""), QStringLiteral("(set takes"), QStringLiteral(")"));
    QVERIFY(!note.isEmpty());
    const QStringList written = namesOf(true);
    const QStringList named = registerNamesIn(note);
    // If the note names registers, it must name exactly the first and the last written one; the
    // wording by count below then does not apply.
    if (!named.isEmpty()) {
        QCOMPARE(named, (QStringList{written.front(), written.back()}));
        return;
    }
    // The position is the number, so "seven" stands at 7. The check that follows keeps a larger
    // table from reading past "ten".
    const QStringList numbers{"none", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    QVERIFY(board::kParameterRows < numbers.size());
    // between() keeps the opening mark and drops the closing one, hence no final bracket. With
    // seven parameter rows the text must be "(set takes the last seven".
    QCOMPARE(note.simplified(), QStringLiteral("(set takes the last %1").arg(numbers.at(board::kParameterRows)));
    // "The last seven" is true only while the written registers stand at the end of the table, so
    // that is checked as well.
    QCOMPARE(namesOf(false).mid(namesOf(false).size() - board::kParameterRows), written);
}

void CtlRegisterNamesTest::factory_defaults_in_the_help_and_the_manual()
{
    QStringList named;
    QStringList values;
    for (const board::Register &reg : board::kRegisters)
        if (reg.written) {
            // The help lists pairs of name and value, the manual only the values, both in table
            // order and separated by a comma and a space.
            named << textOf(reg.name) + QLatin1Char(' ') + textOf(reg.factoryDefault);
            values << textOf(reg.factoryDefault);
        }
    const QString inHelp = between(help("defaults"), QStringLiteral("("), QStringLiteral(")"));
    // simplified() turns line breaks and runs of spaces into single spaces, so the wrapping of the
    // help is free while its wording is not.
    QCOMPARE(inHelp.simplified(), QLatin1Char('(') + named.join(QStringLiteral(", ")));
    const QString inManual = between(manualEntry(QStringLiteral("defaults")), QStringLiteral("("), QStringLiteral(")"));
    QCOMPARE(inManual.simplified(), QLatin1Char('(') + values.join(QStringLiteral(", ")));
}

void CtlRegisterNamesTest::baud_rates_in_the_completion()
{
    // The completion must give the same rates in the same order as the table; the help of set is
    // searched for them in brackets after "baud".
    QCOMPARE(completionList(QStringLiteral("bauds")), bauds());
    QVERIFY2(help("set").simplified().contains(QStringLiteral("baud (%1)").arg(bauds().join(QLatin1Char(' ')))),
             qPrintable(help("set")));
}

void CtlRegisterNamesTest::log_columns()
{
    QStringList columns;
    for (const std::string &column : ctl::logColumns())
        columns << QString::fromStdString(column);
    // The log's three columns of its own come first, then every register in table order. The whole
    // lists are compared, so an extra or a moved column fails too.
    const QStringList expected =
        QStringList{QStringLiteral("time"), QStringLiteral("elapsed"), QStringLiteral("status")} + namesOf(false);
    QCOMPARE(columns, expected);
}

// No application object is needed: these tests compare texts and tables and start no board or
// process.
QTEST_APPLESS_MAIN(CtlRegisterNamesTest)
#include "tst_ctl_register_names.moc"
