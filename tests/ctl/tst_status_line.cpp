// The live status line cut to the terminal's width: a line that wrapped would leave a row behind at each
// redraw. Columns are counted as a terminal draws them, and a cut never splits a character.
#include "ctl/status_line.h"

#include <QtTest>

class TestStatusLine : public QObject {
    Q_OBJECT

private slots:
    void fitToColumns_data();
    void fitToColumns();
};

void TestStatusLine::fitToColumns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("shown");

    const QString waiting = "waiting for board 1 at station 1, 9600 baud"; // 43 columns
    const QString live = "rows 2 · last 23.45 °C 56.70 %RH · 1 lost";      // 41 columns
    // 12 columns of Chinese (six characters), then ASCII.
    const QString chinese = "温度湿度读取 ok";

    QTest::newRow("short, whole") << "rows 1" << 20 << "rows 1";
    QTest::newRow("empty") << "" << 20 << "";
    QTest::newRow("exactly 40") << waiting.left(40) << 40 << waiting.left(40);
    QTest::newRow("one over 40") << waiting.left(41) << 40 << waiting.left(39) + "…";
    QTest::newRow("80 holds it") << waiting << 80 << waiting;
    QTest::newRow("20") << waiting << 20 << "waiting for board 1…";
    QTest::newRow("° and · count one each, exactly 41") << live << 41 << live;
    QTest::newRow("° and · count one each, one over") << live << 40 << "rows 2 · last 23.45 °C 56.70 %RH · 1 lo…";
    QTest::newRow("cut right after °") << live << 21 << "rows 2 · last 23.45 …";
    QTest::newRow("cut right after ° keeps it") << live << 22 << "rows 2 · last 23.45 °…";
    QTest::newRow("cut right after ·") << live << 9 << "rows 2 ·…";
    QTest::newRow("Chinese counts two, exactly") << chinese << 15 << chinese;
    QTest::newRow("Chinese counts two, one over") << chinese << 14 << "温度湿度读取 …";
    // A wide character that would end one column past the room is left out whole, not halved.
    QTest::newRow("no half of a wide character") << chinese << 6 << "温度…";
    QTest::newRow("wide character fits exactly before the ellipsis") << chinese << 7 << "温度湿…";
    QTest::newRow("Chinese at 20") << chinese + chinese << 20 << "温度湿度读取 ok温度…";
    QTest::newRow("combining mark stays with its letter") << "cafe\u0301 au lait" << 5 << "cafe\u0301…";
    QTest::newRow("Chinese, 40") << "等待第 1 块板在站号 1、9600 波特上：取下以继续下一块板的配置" << 40
                                 << "等待第 1 块板在站号 1、9600 波特上：取…";
    QTest::newRow("one column: only the ellipsis") << waiting << 1 << "…";
    QTest::newRow("no column at all") << waiting << 0 << "";
}

void TestStatusLine::fitToColumns()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(QString, shown);
    const QByteArray utf8 = text.toUtf8();
    const std::string fitted = ctl::fitToColumns(utf8.toStdString(), columns);
    // Compared as bytes: a cut in the middle of a character would not be the expected UTF-8.
    QCOMPARE(QByteArray::fromStdString(fitted), shown.toUtf8());
}

QTEST_APPLESS_MAIN(TestStatusLine)
#include "tst_status_line.moc"
