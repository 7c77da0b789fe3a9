// The one reader of a list of stations, as --stations and the service's file take it: what it accepts, in
// what order, and the reason it gives for each kind of refusal.
#include "config/station_list.h"

#include <QtTest>

// Feeds texts to config::parseStationList and checks both of its results: the stations it returns
// and the reason it writes into the string passed to it. A table row names either stations or an
// error, and an empty error stands for acceptance, so lists() can check both kinds with the same
// lines. everyStationOnce covers the full range, where a table row would be too long to read.
class StationListTest : public QObject {
    Q_OBJECT

private slots:
    void lists_data();
    void lists();
    void everyStationOnce();
};

void StationListTest::lists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("stations");
    QTest::addColumn<QString>("error");

    const auto accepted = [](const char *name, const char *text, const QList<int> &stations) {
        QTest::newRow(name) << QString::fromUtf8(text) << stations << QString();
    };
    // The reason is compared whole, so it must quote the faulty place exactly as it was typed.
    const auto refused = [](const char *name, const char *text, const char *error) {
        QTest::newRow(name) << QString::fromUtf8(text) << QList<int>{} << QString::fromUtf8(error);
    };

    accepted("one", "5", {5});
    accepted("the lowest and the highest", "1,250", {1, 250});
    accepted("a range", "1-4", {1, 2, 3, 4});
    accepted("a range of one", "7-7", {7});
    accepted("the order written", "20-22,5,7", {20, 21, 22, 5, 7});
    accepted("blanks and tabs around each number", " 9,\t2 - 3 ,250 ", {9, 2, 3, 250});
    // Leading zeros do not mean octal: 010 is station 10, not 8.
    accepted("leading zeros", "007,010-011", {7, 10, 11});

    refused("empty", "", "no stations");
    // A list with nothing in it has its own reason, distinct from that for an empty place between
    // commas.
    refused("only blanks", " \t ", "no stations");
    refused("station 0", "0", "'0' is not within 1 to 250, low to high");
    refused("station 251", "251", "'251' is not within 1 to 250, low to high");
    refused("a range past 250", "240-251", "'240-251' is not within 1 to 250, low to high");
    refused("a range from 0", "0-3", "'0-3' is not within 1 to 250, low to high");
    refused("backwards", "5-3", "'5-3' is not within 1 to 250, low to high");
    // Twenty digits overflow even 64 bits, yet the reason is the range and not the form.
    refused("far beyond any int", "99999999999999999999", "'99999999999999999999' is not within 1 to 250, low to high");
    refused("a station twice", "1,2,1", "station 1 twice");
    // Both ranges are well formed; 3 is the first station that comes again.
    refused("ranges overlapping", "1-5,3-8", "station 3 twice");
    refused("an empty place between commas", "1,,2", "'' is not a station or a range of stations (1-8)");
    refused("a comma at the end", "1,", "'' is not a station or a range of stations (1-8)");
    refused("a comma at the start", ",1", "'' is not a station or a range of stations (1-8)");
    refused("a word", "all", "'all' is not a station or a range of stations (1-8)");
    // Signs are refused although common integer parsers take them.
    refused("a plus sign", "+3", "'+3' is not a station or a range of stations (1-8)");
    refused("a minus sign", "-3", "'-3' is not a station or a range of stations (1-8)");
    refused("an open range", "3-", "'3-' is not a station or a range of stations (1-8)");
    refused("two dashes", "1-2-3", "'1-2-3' is not a station or a range of stations (1-8)");
    refused("a double dash", "5--3", "'5--3' is not a station or a range of stations (1-8)");
    refused("a decimal point", "5.0", "'5.0' is not a station or a range of stations (1-8)");
    refused("an exponent", "1e1", "'1e1' is not a station or a range of stations (1-8)");
    refused("hex", "0x10", "'0x10' is not a station or a range of stations (1-8)");
    refused("a blank inside a number", "1 2", "'1 2' is not a station or a range of stations (1-8)");
    refused("full-width digits", "３", "'３' is not a station or a range of stations (1-8)");
    refused("semicolons", "1;2", "'1;2' is not a station or a range of stations (1-8)");
    // The 0 is out of range too, but reading stops at x, the earlier place.
    refused("the first bad place named", "1-3,x,0", "'x' is not a station or a range of stations (1-8)");
}

void StationListTest::lists()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, stations);
    QFETCH(QString, error);
    std::string why;
    const auto list = config::parseStationList(text.toStdString(), why);
    // A list must come back exactly when no reason is expected.
    QCOMPARE(list.has_value(), error.isEmpty());
    if (list)
        QCOMPARE(QList<int>(list->begin(), list->end()), stations);
    // On success this also checks that the reason stayed empty.
    QCOMPARE(QString::fromStdString(why), error);
}

void StationListTest::everyStationOnce()
{
    // The whole range, as scan sweeps it, and the same stations written one by one in reverse.
    std::string why;
    const auto all = config::parseStationList("1-250", why);
    QVERIFY(all);
    QCOMPARE(all->size(), std::size_t(250));
    QCOMPARE(all->front(), 1);
    QCOMPARE(all->back(), 250);
    std::string reversed;
    // No comma follows station 1, as a trailing one would be refused.
    for (int station = 250; station >= 1; --station)
        reversed += std::to_string(station) + (station > 1 ? "," : "");
    const auto backwards = config::parseStationList(reversed, why);
    QVERIFY(backwards);
    // Reading the result from its end restores ascending order, which matches only if the parser
    // kept the order written.
    QCOMPARE(std::vector<int>(backwards->rbegin(), backwards->rend()), *all);
    QVERIFY(why.empty());
}

QTEST_APPLESS_MAIN(StationListTest)
#include "tst_station_list.moc"
