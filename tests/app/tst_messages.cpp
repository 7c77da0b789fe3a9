// The one message table: every refusal the core or the window names has its own text, and the few that
// belong together differ only where they must.
#include "app/messages.h"

#include <QtTest>

#include <set>
#include <string>

namespace {

// Walks two hand-kept lists of enum values and checks what the message functions return for each
// one. The tests share these lists, and nothing ties them to the enums: a new refusal or reply
// check is tested only once it is added here, and the compiler will not point out a missing one.
constexpr modbus::Refusal kEveryRefusal[] = {
    modbus::Refusal::StationFormat,       modbus::Refusal::FunctionFormat,  modbus::Refusal::DataLengthFormat,
    modbus::Refusal::StartFormat,         modbus::Refusal::DataLengthRange, modbus::Refusal::PeriodFormat,
    modbus::Refusal::PeriodRange,         modbus::Refusal::ValueDigits,     modbus::Refusal::CalibrationRange,
    modbus::Refusal::BaudValue,           modbus::Refusal::RegisterRange,   modbus::Refusal::PresentAddressFormat,
    modbus::Refusal::TargetAddressFormat, modbus::Refusal::ZeroAddress,     modbus::Refusal::AddressRange,
    modbus::Refusal::NoPortChosen,        modbus::Refusal::PortClosed,      modbus::Refusal::PortOpenFailed,
    modbus::Refusal::SendFailed,
};

constexpr modbus::ReplyCheck kEveryReplyCheck[] = {
    modbus::ReplyCheck::Intact,       modbus::ReplyCheck::Incomplete,    modbus::ReplyCheck::BadCrc,
    modbus::ReplyCheck::OtherStation, modbus::ReplyCheck::OtherFunction, modbus::ReplyCheck::Exception,
};

// Passes the length explicitly because a string_view need not end in a zero byte. fromUtf8
// replaces invalid bytes, which is what makes the round trip below fail on bad UTF-8.
QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

class MessagesTest : public QObject {
    Q_OBJECT

private slots:
    void every_refusal_has_a_text_of_its_own();
    void the_two_range_texts_differ_by_the_closing_mark();
    void only_the_open_failure_has_a_title_and_an_icon();
    void every_reply_check_has_a_text_of_its_own();
};

void MessagesTest::every_refusal_has_a_text_of_its_own()
{
    std::set<std::string> seen;
    for (const auto refusal : kEveryRefusal) {
        const std::string text(app::messageText(refusal));
        QVERIFY2(!text.empty(), qPrintable(QString::number(int(refusal))));
        // Valid UTF-8 that survives the way to a Qt text and back.
        QCOMPARE(textOf(text).toStdString(), text);
        // insert reports false when the text is already in the set, so a duplicate fails here and
        // the text itself is printed.
        QVERIFY2(seen.insert(text).second, text.c_str());
    }
}

void MessagesTest::the_two_range_texts_differ_by_the_closing_mark()
{
    QCOMPARE(textOf(app::messageText(modbus::Refusal::AddressRange)),
             textOf(app::messageText(modbus::Refusal::ZeroAddress)) + QLatin1Char('!'));
}

void MessagesTest::only_the_open_failure_has_a_title_and_an_icon()
{
    for (const auto refusal : kEveryRefusal) {
        const bool openFailure = refusal == modbus::Refusal::PortOpenFailed;
        // Checks both directions at once: PortOpenFailed must have a title, the other refusals
        // must have none.
        QCOMPARE(app::messageTitle(refusal).empty(), !openFailure);
        QCOMPARE(app::messageWarns(refusal), openFailure);
    }
    QCOMPARE(textOf(app::messageTitle(modbus::Refusal::PortOpenFailed)), QStringLiteral("出错提示"));
}

void MessagesTest::every_reply_check_has_a_text_of_its_own()
{
    // A set of its own, so reply texts are compared only with each other, not with the refusals'
    // texts.
    std::set<std::string> seen;
    for (const auto check : kEveryReplyCheck) {
        const std::string text(app::replyCheckText(check));
        QVERIFY(!text.empty());
        QVERIFY2(seen.insert(text).second, text.c_str());
    }
}

// Creates no application object, which is enough for string checks; a test with widgets or an
// event loop would need another main.
QTEST_APPLESS_MAIN(MessagesTest)
#include "tst_messages.moc"
