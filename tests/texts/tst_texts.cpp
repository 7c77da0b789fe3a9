// The one table of texts: every refusal the core or the window names has its own Chinese text, and the few
// that belong together differ only where they must; beside each stands English that is plain ASCII.
#include "support/every_kind.h"
#include "texts/texts.h"

#include <QtTest>

#include <algorithm>
#include <set>
#include <string>

namespace {

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool printableAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

} // namespace

class TextsTest : public QObject {
    Q_OBJECT

private slots:
    void every_refusal_has_a_text_of_its_own();
    void the_two_range_texts_differ_by_the_closing_mark();
    void only_the_open_failure_has_a_title_and_an_icon();
    void every_reply_check_has_a_text_of_its_own();
    void every_row_has_plain_english();
};

void TextsTest::every_refusal_has_a_text_of_its_own()
{
    std::set<std::string> seen;
    for (const auto refusal : kEveryRefusal) {
        const std::string text(texts::message(refusal).text.chinese);
        QVERIFY2(!text.empty(), qPrintable(QString::number(int(refusal))));
        // Valid UTF-8 that survives the way to a Qt text and back.
        QCOMPARE(textOf(text).toStdString(), text);
        QVERIFY2(seen.insert(text).second, text.c_str());
    }
}

void TextsTest::the_two_range_texts_differ_by_the_closing_mark()
{
    QCOMPARE(textOf(texts::message(modbus::Refusal::AddressRange).text.chinese),
             textOf(texts::message(modbus::Refusal::ZeroAddress).text.chinese) + QLatin1Char('!'));
}

void TextsTest::only_the_open_failure_has_a_title_and_an_icon()
{
    for (const auto refusal : kEveryRefusal) {
        const bool openFailure = refusal == modbus::Refusal::PortOpenFailed;
        const texts::Message message = texts::message(refusal);
        QCOMPARE(message.title.chinese.empty(), !openFailure);
        QCOMPARE(message.title.english.empty(), !openFailure);
        QCOMPARE(message.warns, openFailure);
    }
    const texts::Text title = texts::message(modbus::Refusal::PortOpenFailed).title;
    QCOMPARE(textOf(title.chinese), QStringLiteral("出错提示"));
    QCOMPARE(textOf(title.english), QStringLiteral("Error"));
}

void TextsTest::every_reply_check_has_a_text_of_its_own()
{
    std::set<std::string> seen;
    std::set<std::string> seenEnglish;
    for (const auto check : kEveryReplyCheck) {
        const texts::Text text = texts::replyVerdict(check);
        QVERIFY(!text.chinese.empty());
        QVERIFY2(seen.insert(std::string(text.chinese)).second, text.chinese.data());
        QVERIFY2(seenEnglish.insert(std::string(text.english)).second, text.english.data());
    }
}

// ht4730ctl prints the English on any terminal, and the English window must show no Chinese.
void TextsTest::every_row_has_plain_english()
{
    std::set<std::string> seen;
    for (const auto refusal : kEveryRefusal) {
        const std::string_view english = texts::message(refusal).text.english;
        QVERIFY2(!english.empty() && printableAscii(english), qPrintable(QString::number(int(refusal))));
        // The two address range refusals say the same; every other refusal says something of its own.
        if (refusal != modbus::Refusal::AddressRange)
            QVERIFY2(seen.insert(std::string(english)).second, english.data());
    }
    QCOMPARE(texts::message(modbus::Refusal::AddressRange).text.english,
             texts::message(modbus::Refusal::ZeroAddress).text.english);
    for (const auto check : kEveryReplyCheck)
        QVERIFY(printableAscii(texts::replyVerdict(check).english) && !texts::replyVerdict(check).english.empty());
}

QTEST_APPLESS_MAIN(TextsTest)
#include "tst_texts.moc"
