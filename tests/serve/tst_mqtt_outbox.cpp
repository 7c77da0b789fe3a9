// The retained messages kept for the broker: one in flight per topic, the newest kept while the broker is slow
// or away, everything sent again on a new connection, and nothing older than the newest sent after it.
#include "serve/mqtt_outbox.h"

#include <QTest>

#include <vector>

namespace {

struct Sent {
    QString topic;
    QByteArray payload;
    int mid;
};

// A client that takes every message while connected and records what went out.
struct RecordingClient {
    std::vector<Sent> sent;
    bool takes = true;
    int nextMid = 1;
    serve::MqttOutbox outbox{[this](const QString &topic, const QByteArray &payload) -> std::optional<int> {
        if (!takes)
            return std::nullopt;
        sent.push_back({topic, payload, nextMid});
        return nextMid++;
    }};
    QStringList payloadsOf(const QString &topic) const
    {
        QStringList out;
        for (const Sent &s : sent)
            if (s.topic == topic)
                out << QString::fromUtf8(s.payload);
        return out;
    }
};

} // namespace

class TestMqttOutbox : public QObject {
    Q_OBJECT

private slots:
    void aSlowBrokerGetsOnlyTheNewest();
    void topicsDoNotWaitForEachOther();
    void nothingIsSentWithoutAConnection();
    void aNewConnectionSendsEverythingAgain();
    void aMessageLostWithTheConnectionIsSentAgain();
    void anEmptyPayloadRemovesTheTopic();
    void aRefusedSendStaysForTheNextConnection();
};

void TestMqttOutbox::aSlowBrokerGetsOnlyTheNewest()
{
    RecordingClient client;
    client.outbox.connected();
    const QString topic = QStringLiteral("ht4730/a/state");
    client.outbox.put(topic, "1");
    // The broker has not acknowledged "1": the next readings wait, each replacing the one before.
    for (const char *reading : {"2", "3", "4"})
        client.outbox.put(topic, reading);
    QCOMPARE(client.payloadsOf(topic), QStringList({"1"}));
    QCOMPARE(client.outbox.inFlight(), std::size_t(1));
    QCOMPARE(client.outbox.unsent(), std::size_t(1));
    client.outbox.delivered(client.sent.back().mid);
    QCOMPARE(client.payloadsOf(topic), QStringList({"1", "4"}));
    client.outbox.delivered(client.sent.back().mid);
    QCOMPARE(client.outbox.inFlight(), std::size_t(0));
    QCOMPARE(client.outbox.unsent(), std::size_t(0));
    // A stale acknowledgement, or one of another client's message, changes nothing.
    client.outbox.delivered(999);
    QCOMPARE(client.sent.size(), std::size_t(2));
}

void TestMqttOutbox::topicsDoNotWaitForEachOther()
{
    RecordingClient client;
    client.outbox.connected();
    for (int board = 0; board < 250; ++board)
        client.outbox.put(QStringLiteral("ht4730/b%1/state").arg(board), "x");
    QCOMPARE(client.sent.size(), std::size_t(250));
    QCOMPARE(client.outbox.inFlight(), std::size_t(250));
    // Another round before any acknowledgement: one waiting message per board, no more.
    for (int round = 0; round < 5; ++round)
        for (int board = 0; board < 250; ++board)
            client.outbox.put(QStringLiteral("ht4730/b%1/state").arg(board), QByteArray::number(round));
    QCOMPARE(client.sent.size(), std::size_t(250));
    QCOMPARE(client.outbox.unsent(), std::size_t(250));
    QCOMPARE(client.outbox.topics(), std::size_t(250));
}

void TestMqttOutbox::nothingIsSentWithoutAConnection()
{
    RecordingClient client;
    const QString topic = QStringLiteral("ht4730/a/state");
    client.outbox.put(topic, "1");
    client.outbox.put(topic, "2");
    QVERIFY(client.sent.empty());
    client.outbox.connected();
    QCOMPARE(client.payloadsOf(topic), QStringList({"2"}));
}

void TestMqttOutbox::aNewConnectionSendsEverythingAgain()
{
    RecordingClient client;
    client.outbox.connected();
    client.outbox.put(QStringLiteral("t/a"), "a1");
    client.outbox.put(QStringLiteral("t/b"), "b1");
    for (const Sent &s : std::vector<Sent>(client.sent))
        client.outbox.delivered(s.mid);
    client.sent.clear();
    // The broker restarts and has lost its retained messages.
    client.outbox.disconnected();
    client.outbox.connected();
    QCOMPARE(client.payloadsOf(QStringLiteral("t/a")), QStringList({"a1"}));
    QCOMPARE(client.payloadsOf(QStringLiteral("t/b")), QStringList({"b1"}));
}

void TestMqttOutbox::aMessageLostWithTheConnectionIsSentAgain()
{
    RecordingClient client;
    client.outbox.connected();
    client.outbox.put(QStringLiteral("t/a"), "a1");
    const int lostMid = client.sent.back().mid;
    client.outbox.disconnected();
    client.outbox.put(QStringLiteral("t/a"), "a2");
    client.outbox.connected();
    QCOMPARE(client.payloadsOf(QStringLiteral("t/a")), QStringList({"a1", "a2"}));
    // The old connection's acknowledgement means nothing on the new one.
    client.outbox.delivered(lostMid);
    QCOMPARE(client.outbox.inFlight(), std::size_t(1));
}

void TestMqttOutbox::anEmptyPayloadRemovesTheTopic()
{
    RecordingClient client;
    client.outbox.connected();
    client.outbox.put(QStringLiteral("t/gone"), "x");
    client.outbox.delivered(client.sent.back().mid);
    client.outbox.put(QStringLiteral("t/gone"), QByteArray());
    QCOMPARE(client.payloadsOf(QStringLiteral("t/gone")), QStringList({"x", ""}));
    client.outbox.delivered(client.sent.back().mid);
    QCOMPARE(client.outbox.topics(), std::size_t(0));
    // Removing what was never ours sends nothing.
    client.outbox.put(QStringLiteral("t/never"), QByteArray());
    QCOMPARE(client.sent.size(), std::size_t(2));
}

void TestMqttOutbox::aRefusedSendStaysForTheNextConnection()
{
    RecordingClient client;
    client.outbox.connected();
    client.takes = false; // the connection is going, and the client knows it before the outbox does
    client.outbox.put(QStringLiteral("t/a"), "a1");
    QCOMPARE(client.outbox.unsent(), std::size_t(1));
    client.takes = true;
    client.outbox.disconnected();
    client.outbox.connected();
    QCOMPARE(client.payloadsOf(QStringLiteral("t/a")), QStringList({"a1"}));
}

QTEST_GUILESS_MAIN(TestMqttOutbox)
#include "tst_mqtt_outbox.moc"
