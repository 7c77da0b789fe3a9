// The connection to a real broker (Debian's mosquitto on 127.0.0.1): online on connecting, offline on a clean
// stop, a broker that comes late or restarts is reached again, and a refused login is named and retried.
// The look-up of the broker's host name is held up through the link's connect step: the main thread goes on
// meanwhile.
#include "serve/mqtt_link.h"
#include "support/held_mqtt_connect.h"
#include "support/mqtt_broker.h"

#include <QHostInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// An upper bound, not a pause: the waiting macros return as soon as their condition holds. It has
// to stay above the longest wait in these tests, the 10 s after which a hanging look-up is
// reported.
constexpr int kLimitMs = 30000;

// A plain endpoint without TLS or login; tests change single fields of it. The client id and the
// status topic come back in expected texts such as "connected as link-test", so they cannot be
// changed here alone.
serve::MqttEndpoint endpointAt(int port)
{
    serve::MqttEndpoint endpoint;
    endpoint.host = QStringLiteral("127.0.0.1");
    endpoint.port = port;
    endpoint.clientId = QStringLiteral("link-test");
    endpoint.statusTopic = QStringLiteral("test/status");
    return endpoint;
}

// The texts of the captured `noted` signals, oldest first. The list is empty when nothing was
// said, so callers make sure of a note before they take front() or back().
QStringList notesOf(const QSignalSpy &spy)
{
    QStringList notes;
    for (const auto &arguments : spy)
        notes << arguments.at(0).toString();
    return notes;
}

// Whether the main thread's event loop turns: a timer started now fires.
bool eventLoopTurns()
{
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    // qWaitFor processes events while it waits, so a zero timer fires almost at once, unless
    // something blocks this thread.
    return QTest::qWaitFor([&fired] { return fired; }, kLimitMs);
}

} // namespace

// The tests share one pattern. Spies are set up before the call whose signals they count, since a
// signal sent earlier would be missed. A broker or a held look-up is declared before the link that
// uses it, so it is destroyed after that link. What the broker has kept is read by a separate
// MqttWatcher, not through the link under test.
class TestMqttLink : public QObject {
    Q_OBJECT

private slots:
    void onlineWhileConnectedOfflineAfterAStop();
    void aBrokerThatComesLaterIsReached();
    void aRestartedBrokerIsReachedAgain();
    void aRefusedLoginIsNamedAndTriedAgain();
    void messagesOfASubscriptionArrive();
    void aTlsBrokerIsReachedWithItsCa();
    void aHostByNameOrAddressIsReached_data();
    void aHostByNameOrAddressIsReached();
    void aLookupThatHangsLeavesTheMainThreadFree();
    void aFailedLookupIsNamedAndTriedAgain();
    void aLinkStoppedOrGoneWhileItsLookupHangs();
};

void TestMqttLink::onlineWhileConnectedOfflineAfterAStop()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    serve::MqttLink link(endpointAt(broker.port()));
    QSignalSpy connected(&link, &serve::MqttLink::connected);
    QSignalSpy delivered(&link, &serve::MqttLink::delivered);
    link.start();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), kLimitMs);
    QCOMPARE(connected.count(), 1);
    // publish() gives the message's id, or nothing when it could not be sent. The id is checked
    // before it is dereferenced below.
    const auto mid = link.publish(QStringLiteral("test/board/state"), QByteArray(R"({"temperature":23.45})"));
    QVERIFY(mid);
    // The last delivery is compared, not the first, because the link publishes its own status too
    // and that may be reported earlier.
    QTRY_VERIFY_WITH_TIMEOUT(!delivered.isEmpty() && delivered.last().at(0).toInt() == *mid, kLimitMs);
    {
        // The watcher comes after the messages were sent, so it sees what the broker retained. The
        // whole map is compared: any further retained topic below test/ fails the test.
        MqttWatcher watcher(broker.port(), QStringLiteral("test/#"));
        QVERIFY(watcher.start());
        QCOMPARE(watcher.retained(), (QMap<QString, QByteArray>{{"test/status", "online"},
                                                                {"test/board/state", R"({"temperature":23.45})"}}));
    }
    // Set up before stop(), as `stopped` can be sent from within that call; a later test relies on
    // just that.
    QSignalSpy stopped(&link, &serve::MqttLink::stopped);
    link.stop();
    // With a connection open the stop takes a while, since "offline" still has to go out. Asking
    // the broker before `stopped` could still find "online".
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, kLimitMs);
    QVERIFY(!link.isConnected());
    QVERIFY(!link.publish(QStringLiteral("test/x"), "y"));
    // After a normal disconnect an MQTT broker discards the client's last will, so this "offline"
    // has to come from the link itself.
    MqttWatcher after(broker.port(), QStringLiteral("test/status"));
    QVERIFY(after.start());
    QCOMPARE(after.retained().value(QStringLiteral("test/status")), QByteArray("offline"));
}

void TestMqttLink::aBrokerThatComesLaterIsReached()
{
    MqttBroker broker;
    // The port is known before the broker runs, so the link can be aimed at one where nothing
    // listens yet and gets "Connection refused".
    serve::MqttLink link(endpointAt(broker.port()));
    QSignalSpy notes(&link, &serve::MqttLink::noted);
    link.start();
    QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty(), kLimitMs);
    // The first note names the first delay, 1 s, and the upper limit of 30 s.
    QCOMPARE(notesOf(notes).front(), QStringLiteral("MQTT broker mqtt://127.0.0.1:%1: Connection refused; trying "
                                                    "again in 1 s, and up to every 30 s")
                                         .arg(broker.port()));
    QVERIFY(!link.isConnected());
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), kLimitMs);
    QCOMPARE(notesOf(notes).back(),
             QStringLiteral("MQTT broker mqtt://127.0.0.1:%1: connected as link-test").arg(broker.port()));
}

void TestMqttLink::aRestartedBrokerIsReachedAgain()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    serve::MqttLink link(endpointAt(broker.port()));
    QSignalSpy connected(&link, &serve::MqttLink::connected);
    QSignalSpy disconnected(&link, &serve::MqttLink::disconnected);
    QSignalSpy notes(&link, &serve::MqttLink::noted);
    link.start();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), kLimitMs);
    // The broker goes away under an open connection, so the link has to notice the loss by itself;
    // its stop() is not called.
    broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, kLimitMs);
    QVERIFY(!link.isConnected());
    // Only the beginning is compared; whatever follows "connection lost" is left open.
    QVERIFY(notesOf(notes).back().startsWith(
        QStringLiteral("MQTT broker mqtt://127.0.0.1:%1: connection lost").arg(broker.port())));
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    // Waiting for the second `connected` signal shows that the loss was followed by a new
    // connection, with the same link object and without another start().
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, kLimitMs);
    // The broker kept nothing; the status is there again because the link said it on connecting.
    MqttWatcher watcher(broker.port(), QStringLiteral("test/status"));
    QVERIFY(watcher.start());
    QCOMPARE(watcher.retained().value(QStringLiteral("test/status")), QByteArray("online"));
}

void TestMqttLink::aRefusedLoginIsNamedAndTriedAgain()
{
    MqttBroker broker;
    // The user is added before the broker starts, so that the login is already demanded at the
    // first connection.
    QVERIFY(broker.addUser(QStringLiteral("serve"), QStringLiteral("right")));
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    serve::MqttEndpoint endpoint = endpointAt(broker.port());
    endpoint.username = QStringLiteral("serve");
    endpoint.password = QByteArray("wrong");
    serve::MqttLink link(endpoint);
    QSignalSpy notes(&link, &serve::MqttLink::noted);
    QSignalSpy connected(&link, &serve::MqttLink::connected);
    link.start();
    QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty(), kLimitMs);
    QCOMPARE(notesOf(notes).front(), QStringLiteral("MQTT broker mqtt://127.0.0.1:%1: refused the login: not "
                                                    "authorised (check username and password_file); trying again "
                                                    "in 1 s, and up to every 30 s")
                                         .arg(broker.port()));
    // Tried again, each time later, and the same refusal is not said again.
    QTRY_VERIFY_WITH_TIMEOUT(link.retryDelay() >= std::chrono::seconds(4), kLimitMs);
    // The delay has grown from the 1 s in the note to at least 4 s, so there was more than one
    // refusal, yet still a single note.
    QCOMPARE(notes.count(), 1);
    // The broker was reached and answered, but a refused login does not count as connected.
    QCOMPARE(connected.count(), 0);

    // The counter-check: the same endpoint with the right password gets in, so the refusal above
    // was due to the password alone.
    endpoint.password = QByteArray("right");
    serve::MqttLink good(endpoint);
    good.start();
    QTRY_VERIFY_WITH_TIMEOUT(good.isConnected(), kLimitMs);
}

void TestMqttLink::messagesOfASubscriptionArrive()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    serve::MqttLink link(endpointAt(broker.port()));
    QSignalSpy arrived(&link, &serve::MqttLink::messageArrived);
    // Subscribing before start() is allowed: the link keeps the topic and asks for it once
    // connected.
    link.subscribe(QStringLiteral("homeassistant/status"));
    link.start();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), kLimitMs);
    // The subscription is made on connecting; publish until it stands.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The message is sent without the retain flag, so one sent before the subscription
            // stands is lost; hence the lambda, which the macro runs again at each check. It needs
            // mosquitto_pub on the path.
            QProcess::execute(QStringLiteral("mosquitto_pub"),
                              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                               QString::number(broker.port()), QStringLiteral("-t"),
                               QStringLiteral("homeassistant/status"), QStringLiteral("-m"), QStringLiteral("online")});
            // QProcess::execute blocks this thread; the wait lets the event loop deliver what has
            // arrived meanwhile.
            QTest::qWait(100);
            return !arrived.isEmpty();
        }(),
        kLimitMs);
    // Several equal messages may have come by now, so the first is looked at and the number is not
    // checked.
    QCOMPARE(arrived.front().at(0).toString(), QStringLiteral("homeassistant/status"));
    QCOMPARE(arrived.front().at(1).toByteArray(), QByteArray("online"));
}

void TestMqttLink::aTlsBrokerIsReachedWithItsCa()
{
    MqttBroker broker;
    // TLS is set up before the start. The result is the path of the CA file, and an empty one
    // means that it failed.
    const QString ca = broker.useTls();
    QVERIFY(!ca.isEmpty());
    QVERIFY2(broker.start(), qPrintable(broker.errors()));

    // The system's store does not know the broker's CA: the certificate is refused, and said to be.
    serve::MqttEndpoint endpoint = endpointAt(broker.port());
    // caFile stays empty here, which leaves only the system's store to check the certificate
    // against.
    endpoint.tls = true;
    serve::MqttLink untrusted(endpoint);
    QSignalSpy notes(&untrusted, &serve::MqttLink::noted);
    untrusted.start();
    QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty(), kLimitMs);
    const QString refusal = notesOf(notes).front();
    QVERIFY2(refusal.startsWith(QStringLiteral("MQTT broker mqtts://127.0.0.1:%1: ").arg(broker.port())),
             qPrintable(refusal));
    // The wording around this phrase comes from the TLS library, so the note is searched and not
    // compared as a whole.
    QVERIFY2(refusal.contains(QStringLiteral("certificate verify failed")), qPrintable(refusal));
    QVERIFY(!untrusted.isConnected());

    // Only the CA file differs from the first attempt. The untrusted link is still there with the
    // same client id, but it gets no further than the TLS handshake and so cannot push this one
    // out.
    endpoint.caFile = ca;
    serve::MqttLink link(endpoint);
    QSignalSpy delivered(&link, &serve::MqttLink::delivered);
    link.start();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), kLimitMs);
    const auto mid = link.publish(QStringLiteral("test/board/state"), QByteArray("over TLS"));
    QVERIFY(mid);
    QTRY_VERIFY_WITH_TIMEOUT(!delivered.isEmpty() && delivered.last().at(0).toInt() == *mid, kLimitMs);
}

void TestMqttLink::aHostByNameOrAddressIsReached_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("name") << QStringLiteral("localhost");
}

void TestMqttLink::aHostByNameOrAddressIsReached()
{
    QFETCH(QString, host);
    // The broker listens on 127.0.0.1 only: a system whose localhost is ::1 first would not reach it.
    const QList<QHostAddress> addresses = QHostInfo::fromName(host).addresses();
    // A failed look-up gives an empty list, so that is asked before front(). Such a system is
    // skipped too, not failed.
    if (addresses.isEmpty() || addresses.front() != QHostAddress(QHostAddress::LocalHost))
        QSKIP("this system's localhost is not 127.0.0.1 first");
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    serve::MqttEndpoint endpoint = endpointAt(broker.port());
    endpoint.host = host;
    serve::MqttLink link(endpoint);
    QSignalSpy notes(&link, &serve::MqttLink::noted);
    QSignalSpy delivered(&link, &serve::MqttLink::delivered);
    link.start();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), kLimitMs);
    // The full list is compared: one note means that the first attempt succeeded. It names the
    // host as configured, "localhost" and not the address found for it.
    QCOMPARE(
        notesOf(notes),
        QStringList{QStringLiteral("MQTT broker mqtt://%1:%2: connected as link-test").arg(host).arg(broker.port())});
    // The host is part of the payload, so each row looks for its own message, such as "by
    // localhost".
    const auto mid = link.publish(QStringLiteral("test/board/state"), QByteArray("by ") + host.toUtf8());
    QVERIFY(mid);
    QTRY_VERIFY_WITH_TIMEOUT(!delivered.isEmpty() && delivered.last().at(0).toInt() == *mid, kLimitMs);
    MqttWatcher watcher(broker.port(), QStringLiteral("test/#"));
    QVERIFY(watcher.start());
    QCOMPARE(watcher.retained().value(QStringLiteral("test/board/state")), QByteArray("by ") + host.toUtf8());
}

void TestMqttLink::aLookupThatHangsLeavesTheMainThreadFree()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    const HeldMqttConnect lookup;
    // The second argument replaces the link's connect step by one that is counted and held until
    // letGo(), and then goes on with the real connectByName. The hold makes the look-up hang, so
    // an address as the host is enough.
    serve::MqttLink link(endpointAt(broker.port()), lookup.step(serve::connectByName));
    QSignalSpy notes(&link, &serve::MqttLink::noted);
    link.start();
    // start() has returned and the step has been entered while it is still held, so the step does
    // not run on this thread.
    QTRY_COMPARE_WITH_TIMEOUT(lookup.calls(), 1, kLimitMs);
    QVERIFY(eventLoopTurns());
    QVERIFY(!link.isConnected());
    QVERIFY(!link.publish(QStringLiteral("test/x"), "y"));
    // A look-up that takes long is said to, once; the link waits for it rather than start another.
    QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty(), kLimitMs);
    QCOMPARE(notesOf(notes), QStringList{QStringLiteral("MQTT broker mqtt://127.0.0.1:%1: the host name's look-up "
                                                        "has not answered in 10 s; still waiting for it")
                                             .arg(broker.port())});
    // More than one call here would mean that the link had started a second look-up beside the
    // hanging one.
    QCOMPARE(lookup.calls(), 1);
    // Once it answers, the connection is made as ever.
    lookup.letGo();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), kLimitMs);
    MqttWatcher watcher(broker.port(), QStringLiteral("test/status"));
    QVERIFY(watcher.start());
    QCOMPARE(watcher.retained().value(QStringLiteral("test/status")), QByteArray("online"));
}

void TestMqttLink::aFailedLookupIsNamedAndTriedAgain()
{
    const HeldMqttConnect lookup;
    serve::MqttEndpoint endpoint = endpointAt(1883);
    // Names under .invalid are reserved and never resolve. No broker is started, as the step is
    // made to fail and the port matters only for the text of the note.
    endpoint.host = QStringLiteral("broker.invalid");
    serve::MqttLink link(endpoint, lookup.step(HeldMqttConnect::failedLookup));
    QSignalSpy notes(&link, &serve::MqttLink::noted);
    link.start();
    QTRY_COMPARE_WITH_TIMEOUT(lookup.calls(), 1, kLimitMs);
    // Nothing may be said while the look-up is still open; the failure is known only after
    // letGo().
    QVERIFY(notes.isEmpty());
    lookup.letGo();
    QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty(), kLimitMs);
    QCOMPARE(notesOf(notes), QStringList{QStringLiteral("MQTT broker mqtt://broker.invalid:1883: cannot look up the "
                                                        "host name; trying again in 1 s, and up to every 30 s")});
    QVERIFY(!link.isConnected());
    // Tried again after the back-off, the same failure not said again.
    QTRY_COMPARE_WITH_TIMEOUT(lookup.calls(), 2, kLimitMs);
    lookup.letGo();
    // Waiting for 4 s makes sure that the second failure has been dealt with; only then does the
    // count of notes below prove that it was not said again.
    QTRY_VERIFY_WITH_TIMEOUT(link.retryDelay() == std::chrono::seconds(4), kLimitMs);
    QCOMPARE(notes.count(), 1);
}

void TestMqttLink::aLinkStoppedOrGoneWhileItsLookupHangs()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    // Each link gets a hold of its own, so one can be let go without the other. Both stand outside
    // the block because a held step may still be running when its link is already gone.
    const HeldMqttConnect stoppedLookup;
    const HeldMqttConnect goneLookup;
    {
        serve::MqttLink stoppedLink(endpointAt(broker.port()), stoppedLookup.step(serve::connectByName));
        QSignalSpy stopped(&stoppedLink, &serve::MqttLink::stopped);
        stoppedLink.start();
        QTRY_COMPARE_WITH_TIMEOUT(stoppedLookup.calls(), 1, kLimitMs);
        stoppedLink.stop();
        // A plain comparison without waiting: with no connection there is nothing to send, so
        // `stopped` comes during stop() itself, although the look-up still hangs.
        QCOMPARE(stopped.count(), 1);
        // The look-up answers after the stop: its connection is let go, nothing is said.
        stoppedLookup.letGo();
        // Gives a late result the chance to reach this thread before the state is checked.
        QVERIFY(eventLoopTurns());
        QVERIFY(!stoppedLink.isConnected());

        // Held by pointer so that the link can be destroyed in the middle of the test, while its
        // look-up is open.
        auto gone = std::make_unique<serve::MqttLink>(endpointAt(broker.port()), goneLookup.step(serve::connectByName));
        gone->start();
        QTRY_COMPARE_WITH_TIMEOUT(goneLookup.calls(), 1, kLimitMs);
        // The destructor must not wait for the look-up: letGo() follows on this same thread, so
        // waiting here would hang for good.
        gone.reset();
        goneLookup.letGo();
    }
    // Neither let-go connection went on to say `online` (at most their last will is left).
    MqttWatcher watcher(broker.port(), QStringLiteral("test/status"));
    QVERIFY(watcher.start());
    // Both links share this status topic. No retained message gives an empty value, which passes
    // as well as an "offline" left by a last will.
    QCOMPARE_NE(watcher.retained().value(QStringLiteral("test/status")), QByteArray("online"));
}

QTEST_GUILESS_MAIN(TestMqttLink)
#include "tst_mqtt_link.moc"
