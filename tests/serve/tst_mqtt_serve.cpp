// ht4730ctl serve publishing to a real broker (Debian's mosquitto on
// 127.0.0.1): virtual boards on pseudo-terminals, the service as its own
// process, a subscriber (mosquitto_sub) watching what the broker holds.
#include "serve/mqtt_messages.h"
#include "support/http_get.h"
#include "support/mqtt_broker.h"
#include "support/sim_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One limit for processes, log lines and topics alike. Most of these waits end as soon as the
// thing awaited is there; only a failing test uses the full time.
constexpr int kWaitMs = 30000;

// Anything but a JSON object gives an empty one, which both holds() and withoutValues() turn down.
QJsonObject jsonOf(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// Makes a check for MqttWatcher::waitFor(). The default of -1000 stands in for a null or missing
// value, so that a withdrawn state is never taken for a reading of 0. Comparing with == works
// because the decimal text in the payload and the literal in the test give the same double.
std::function<bool(const QByteArray &)> holds(double temperature, double humidity)
{
    return [=](const QByteArray &payload) {
        const QJsonObject state = jsonOf(payload);
        return state.value("temperature").toDouble(-1000) == temperature &&
               state.value("humidity").toDouble(-1000) == humidity;
    };
}

// The keys must be there with null in them. A state that merely leaves them out does not pass, as
// isNull() is false for a missing key.
bool withoutValues(const QByteArray &payload)
{
    const QJsonObject state = jsonOf(payload);
    return state.contains("temperature") && state.value("temperature").isNull() && state.value("humidity").isNull() &&
           state.value("alarm").isNull();
}

// The service as its own process, its standard error kept.
class ServeProcess {
public:
    // A failed QVERIFY returns from the test at once, with the service still running. It is killed
    // and waited for here, so that it does not outlive the test and the files it uses.
    ~ServeProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }
    // True means only that the process has started, not that it is ready. A test that needs more
    // waits for a line of the log or for a topic.
    bool start(const QString &configPath,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(HT4730_CTL_PATH),
                        {QStringLiteral("serve"), QStringLiteral("--config"), configPath});
        return m_process.waitForStarted(kWaitMs);
    }
    // Waits for a line of the log that matches.
    QRegularExpressionMatch waitForLog(const QString &pattern)
    {
        const QRegularExpression expression(pattern);
        const QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            // The log is kept whole and searched from its start each time, since a line may arrive
            // in pieces. So a line written before the call matches at once, and a pattern that
            // fits several lines finds the first.
            m_errors += m_process.readAllStandardError();
            for (const QString &line : QString::fromUtf8(m_errors).split(u'\n'))
                if (const auto match = expression.match(line); match.hasMatch())
                    return match;
            // Looked at only after the search, so that the last words of a process that has ended
            // are still matched.
            if (m_process.state() == QProcess::NotRunning)
                break;
            // QProcess waits here for its current read channel, which is standard output by
            // default, while the log is on standard error. The short slice bounds how long a new
            // line of the log goes unread.
            m_process.waitForReadyRead(100);
        }
        // An empty match, whose hasMatch() is false: the time ran out or the process ended without
        // the line.
        return {};
    }
    // The configuration asks for port 0, so the system picks a free one and only the log tells
    // which. The pattern goes on to "/metrics" after the digits, so a line read halfway cannot
    // give a port cut short. Returns 0 if the line never comes.
    int metricsPort()
    {
        const auto match = waitForLog(QStringLiteral("/metrics at http://127\\.0\\.0\\.1:(\\d+)/metrics"));
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    bool waitForEnd(int &exitCode)
    {
        if (!m_process.waitForFinished(kWaitMs))
            return false;
        // A process ended by a signal or a crash gives -1, so it cannot be mistaken for a clean
        // end with code 0. On a timeout exitCode is left as the caller set it.
        exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        return true;
    }
    // Takes in what has arrived since the last read, so that a failure message shows the log up to
    // that moment.
    QString log()
    {
        m_errors += m_process.readAllStandardError();
        return QString::fromUtf8(m_errors);
    }

private:
    QProcess m_process;
    // Everything read from standard error since the start. Reading empties QProcess's own buffer,
    // so both waitForLog() and log() must append here, or one would lose lines to the other.
    QByteArray m_errors;
};

// The surroundings of one test. The directory is declared first and so removed last, after the
// broker and the boards that have their files and links in it.
struct Site {
    QTemporaryDir dir;
    MqttBroker broker;
    SimProcess cold; // bus "cold": stations 1 and 2, both at -5.5 °C, 80.25 %RH
    SimProcess room; // bus "room": station 5 alone, at 23.45 °C, 56.7 %RH

    bool startBoards()
    {
        // The plan has one line for each station of the bus "cold", which puts two boards behind
        // one pseudo-terminal.
        QFile plan(dir.filePath(QStringLiteral("cold.txt")));
        if (!plan.open(QIODevice::WriteOnly) || plan.write("1 9600\n2 9600\n") < 0)
            return false;
        // Closed before the simulator starts, so that the lines are in the file when it is read.
        plan.close();
        return cold.start(
                   {"--link", dir.filePath("cold"), "--bus", plan.fileName(), "--temp", "-5.5", "--hum", "80.25"}) &&
               startRoom();
    }
    // Apart from startBoards() so that a test can stop the office's board and bring it back. The
    // link has the same path each time, so the port in the configuration stays valid.
    bool startRoom()
    {
        return room.start({"--link", dir.filePath("room"), "--station", "5", "--temp", "23.45", "--hum", "56.7"});
    }
    // The broker, the boards, a watcher subscribed and the service started on them.
    bool startAll(MqttWatcher &watcher, ServeProcess &serve)
    {
        // The order matters: the watcher needs a broker to subscribe to, and it must be subscribed
        // before the service starts to see its messages from the first one on. The chain stops at
        // the first step that fails.
        return broker.start() && startBoards() && watcher.start() && serve.start(config());
    }
    // Writes the file anew at the same path on each call, which is how a test changes the
    // configuration of a running service. mqttExtra lands inside the [mqtt] table, so its lines
    // must be keys of that table and end with a newline. Returns an empty path if the file cannot
    // be opened.
    QString config(const QString &mqttExtra = {}, const QString &brokerHost = QStringLiteral("127.0.0.1"))
    {
        const QString path = dir.filePath(QStringLiteral("serve.toml"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // The first arg() fills %1 with the port. The second takes four strings at once, for %2 to
        // %5: mqttExtra, the two links and the broker's host. Filling them in one pass keeps a
        // percent sign in one of them from being taken for a place of another.
        file.write(QStringLiteral("period_ms = 200\n[prometheus]\nlisten = \"127.0.0.1:0\"\n"
                                  "[mqtt]\nbroker = \"mqtt://%5:%1\"\nclient_id = "
                                  "\"serve-test\"\n"
                                  "discovery = \"homeassistant\"\n%2"
                                  "[[bus]]\nname = \"cold\"\nport = \"%3\"\nstations = \"1-2\"\n"
                                  "[[bus]]\nname = \"room\"\nport = \"%4\"\nboards = [ { station = "
                                  "5, name = \"office\" } ]\n")
                       .arg(broker.port())
                       .arg(mqttExtra, dir.filePath("cold"), dir.filePath("room"), brokerHost)
                       .toUtf8());
        // The file is closed, and so written out, as it goes out of scope here, before the caller
        // can start or signal the service.
        return path;
    }
};

} // namespace

// Each test has a Site of its own, with its own broker, boards and directory, so what one test
// breaks or stops does not reach the next.
class TestMqttServe : public QObject {
    Q_OBJECT

private slots:
    void everyBoardOnTheBrokerThroughFaults();
    void aCleanEndSaysOffline();
    void aServiceStartedAgainWithdrawsTheValuesOfABoardGone();
    void aBrokerLookupThatHangsHoldsUpNeitherTheScrapeNorTheEnd();
    void aRefusedLoginIsNamedAndTheScrapeGoesOn();
    void aBrokerThatComesLaterGetsTheReadings();
    void aFileReadAgainWithAnotherPrefixMovesThePublishing();
};

void TestMqttServe::everyBoardOnTheBrokerThroughFaults()
{
    Site site;
    // The broker has its port before it is started, so the watcher can be made here and started
    // later by startAll().
    MqttWatcher watcher(site.broker.port());
    ServeProcess serve;
    QVERIFY2(site.startAll(watcher, serve), qPrintable(site.broker.errors()));

    QVERIFY(watcher.waitFor("ht4730/status", "online"));
    QVERIFY(watcher.waitFor("ht4730/cold-1/state", holds(-5.5, 80.25)));
    QVERIFY(watcher.waitFor("ht4730/cold-2/state", holds(-5.5, 80.25)));
    QVERIFY(watcher.waitFor("ht4730/office/state", holds(23.45, 56.7)));
    for (const char *board : {"cold-1", "cold-2", "office"})
        QVERIFY(watcher.waitFor(QStringLiteral("ht4730/%1/availability").arg(board), "online"));
    // The state carries its time with the offset from UTC, and every tenth period
    // the limits.
    const QJsonObject office = jsonOf(watcher.latest("ht4730/office/state"));
    QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)")
                 .match(office.value("time").toString())
                 .hasMatch(),
             qPrintable(office.value("time").toString()));
    // Waited for and not read from the latest state, because only some states carry the limits and
    // the next one without them replaces it. At a period of 200 ms, ten periods take about 2 s.
    QVERIFY(watcher.waitFor("ht4730/office/state", [](const QByteArray &s) { return jsonOf(s).contains("limits"); }));
    // Discovery: one device per board, its model and firmware from the board's
    // information.
    QVERIFY(watcher.waitFor("homeassistant/sensor/ht4730_office/temperature/config", [](const QByteArray &s) {
        const QJsonObject device = jsonOf(s).value("device").toObject();
        return device.value("name") == "office" && device.value("model") == "HT4730K" &&
               device.value("sw_version") == "V21";
    }));

    // The office's board goes away: offline, its values withdrawn, the time of
    // its last good reading kept.
    site.room.stop();
    QVERIFY(watcher.waitFor("ht4730/office/availability", "offline"));
    QVERIFY(watcher.waitFor("ht4730/office/state", withoutValues));
    QVERIFY(!jsonOf(watcher.latest("ht4730/office/state")).value("time").toString().isEmpty());
    // The other bus never noticed.
    QCOMPARE(watcher.latest("ht4730/cold-1/availability"), QByteArray("online"));
    QVERIFY(site.startRoom());
    QVERIFY(watcher.waitFor("ht4730/office/availability", "online"));
    QVERIFY(watcher.waitFor("ht4730/office/state", holds(23.45, 56.7)));

    // The broker restarts and has lost everything: the service gives it every
    // retained topic again.
    QMap<QString, QByteArray> before;
    {
        // A separate watcher takes the snapshot, as a new subscription is given what the broker
        // holds at that moment.
        MqttWatcher snapshot(site.broker.port());
        QVERIFY(snapshot.start());
        before = snapshot.retained();
    }
    site.broker.stop();
    QVERIFY2(site.broker.start(), qPrintable(site.broker.errors()));
    QVERIFY(serve.waitForLog(QStringLiteral("MQTT broker .*: connection lost")).hasMatch());
    // A new watcher, so that whatever it has seen can only have come from the restarted broker.
    MqttWatcher again(site.broker.port());
    QVERIFY(again.start());
    QVERIFY(again.waitFor("ht4730/office/state", holds(23.45, 56.7)));
    const QStringList topics = before.keys();
    // The topics come in one after another, hence the wait until the two sorted lists agree. Only
    // the names are compared: the boards are read on, so the times in the states differ from those
    // before.
    QVERIFY(QTest::qWaitFor([&] { return again.latest().keys() == topics; }, kWaitMs));

    // Killed: the broker says offline for it, by its last will.
    serve.signal(SIGKILL);
    QVERIFY(again.waitFor("ht4730/status", "offline"));
}

void TestMqttServe::aCleanEndSaysOffline()
{
    Site site;
    MqttWatcher watcher(site.broker.port(), QStringLiteral("ht4730/#"));
    ServeProcess serve;
    QVERIFY2(site.startAll(watcher, serve), qPrintable(site.broker.errors()));
    QVERIFY(watcher.waitFor("ht4730/office/state", holds(23.45, 56.7)));
    serve.signal(SIGTERM);
    // Starts at -1 so that a value never set cannot pass for the 0 expected.
    int exitCode = -1;
    QVERIFY(serve.waitForEnd(exitCode));
    QCOMPARE(exitCode, 0);
    // Nothing watches the boards any more: none is left online with its values as if they were current.
    MqttWatcher after(site.broker.port(), QStringLiteral("ht4730/#"));
    QVERIFY(after.start());
    // What a new subscriber is given now is what any client would see after the service has gone.
    const QMap<QString, QByteArray> held = after.retained();
    QCOMPARE(held.value("ht4730/status"), QByteArray("offline"));
    for (const char *board : {"cold-1", "cold-2", "office"}) {
        QCOMPARE(held.value(QStringLiteral("ht4730/%1/availability").arg(board)), QByteArray("offline"));
        const QByteArray state = held.value(QStringLiteral("ht4730/%1/state").arg(board));
        QVERIFY2(withoutValues(state), state.constData());
        // The time of the last good reading must outlive the values, so that one can still tell
        // how old the board's last word is.
        QVERIFY2(!jsonOf(state).value("time").toString().isEmpty(), state.constData());
    }
}

void TestMqttServe::aServiceStartedAgainWithdrawsTheValuesOfABoardGone()
{
    Site site;
    MqttWatcher watcher(site.broker.port(), QStringLiteral("ht4730/#"));
    {
        ServeProcess serve;
        QVERIFY2(site.startAll(watcher, serve), qPrintable(site.broker.errors()));
        QVERIFY(watcher.waitFor("ht4730/office/state", holds(23.45, 56.7)));
        QVERIFY(watcher.waitFor("ht4730/office/availability", "online"));
        // Killed: only its last will is said; the office's reading stays on the broker.
        serve.signal(SIGKILL);
        int exitCode = 0;
        // Waits until the killed process is really gone; its exit code does not matter here.
        QVERIFY(serve.waitForEnd(exitCode));
        QVERIFY(watcher.waitFor("ht4730/status", "offline"));
    }
    // The precondition of the test: the stale reading is still there to be withdrawn.
    QVERIFY(watcher.latest("ht4730/office/state").contains("23.45"));
    // The office's board is gone when the service starts again: the reading of the run before is withdrawn.
    site.room.stop();
    ServeProcess again;
    // The same configuration as in the first run, so the new process publishes to the very topics
    // that hold the old values.
    QVERIFY(again.start(site.config()));
    QVERIFY(watcher.waitFor("ht4730/status", "online"));
    QVERIFY(watcher.waitFor("ht4730/office/state", withoutValues));
    QVERIFY(watcher.waitFor("ht4730/office/availability", "offline"));
    QVERIFY(watcher.waitFor("ht4730/cold-1/state", holds(-5.5, 80.25)));
    // Looked at again once cold-1 has been read: the boards are being polled by then, and the
    // office must still be offline.
    QCOMPARE(watcher.latest("ht4730/office/availability"), QByteArray("offline"));
}

void TestMqttServe::aRefusedLoginIsNamedAndTheScrapeGoesOn()
{
    Site site;
    // The user is added before the broker starts, so that the broker asks for a login from its
    // first connection on.
    QVERIFY(site.broker.addUser("serve", "right"));
    QVERIFY2(site.broker.start(), qPrintable(site.broker.errors()));
    QVERIFY(site.startBoards());
    QFile password(site.dir.filePath("password"));
    QVERIFY(password.open(QIODevice::WriteOnly));
    password.write("wrong\n");
    // Closed so that the password is in the file before the service reads it.
    password.close();
    ServeProcess serve;
    QVERIFY(serve.start(
        site.config(QStringLiteral("username = \"serve\"\npassword_file = \"%1\"\n").arg(password.fileName()))));
    const int port = serve.metricsPort();
    QVERIFY2(port > 0, qPrintable(serve.log()));
    // The text is a regular expression, so the dots and brackets of the message are escaped. The
    // refusal must name the settings to look at, and the service must go on trying.
    QVERIFY2(serve
                 .waitForLog(QStringLiteral("MQTT broker mqtt://127\\.0\\.0\\.1:%1: refused the login: "
                                            "not authorised "
                                            "\\(check username and password_file\\); trying again in 1 s")
                                 .arg(site.broker.port()))
                 .hasMatch(),
             qPrintable(serve.log()));
    // A value of 1 shows that the office's board is being read although the broker lets nobody in.
    QVERIFY(QTest::qWaitFor(
        [&] { return httpGet(port, "/metrics").contains("ht4730_up{bus=\"room\",station=\"5\",name=\"office\"} 1"); },
        kWaitMs));
}

void TestMqttServe::aBrokerThatComesLaterGetsTheReadings()
{
    Site site;
    QVERIFY(site.startBoards());
    ServeProcess serve;
    // Started without startAll(), as the broker must not be running yet. Its port is already
    // known, so the first attempt to connect is refused.
    QVERIFY(serve.start(site.config()));
    const int port = serve.metricsPort();
    QVERIFY2(port > 0, qPrintable(serve.log()));
    QVERIFY(serve
                .waitForLog(
                    QStringLiteral("MQTT broker mqtt://127\\.0\\.0\\.1:%1: Connection refused").arg(site.broker.port()))
                .hasMatch());
    QVERIFY(QTest::qWaitFor([&] { return httpGet(port, "/metrics").contains("ht4730_up{"); }, kWaitMs));
    QVERIFY2(site.broker.start(), qPrintable(site.broker.errors()));
    MqttWatcher watcher(site.broker.port(), QStringLiteral("ht4730/#"));
    QVERIFY(watcher.start());
    // Twice the usual limit: the pause between attempts grows up to 30 s, so a wait of 30 s could
    // end just before the attempt that succeeds.
    QVERIFY(watcher.waitFor("ht4730/office/state", holds(23.45, 56.7), 60000));
    QVERIFY(watcher.waitFor("ht4730/status", "online"));
}

void TestMqttServe::aFileReadAgainWithAnotherPrefixMovesThePublishing()
{
    Site site;
    // Not limited to "ht4730/#", since this test follows topics under the old prefix, the new one
    // and the discovery prefix.
    MqttWatcher watcher(site.broker.port());
    ServeProcess serve;
    QVERIFY2(site.startAll(watcher, serve), qPrintable(site.broker.errors()));
    QVERIFY(watcher.waitFor("ht4730/office/state", holds(23.45, 56.7)));
    // The same file again keeps the connection; another prefix is a new one, the old prefix said offline.
    site.config(QStringLiteral("topic = \"site2\"\n"));
    // The service reads the path it was started with again, and config() has just written the new
    // prefix there.
    serve.signal(SIGHUP);
    QVERIFY(watcher.waitFor("site2/office/state", holds(23.45, 56.7)));
    QVERIFY(watcher.waitFor("site2/status", "online"));
    // Awaited before the new watcher looks at what is left. This topic stays on the broker as
    // "offline", so the check below names the office's topics and not the prefix alone.
    QVERIFY(watcher.waitFor("ht4730/status", "offline"));
    // Nothing of the boards stays behind under the old prefix.
    MqttWatcher after(site.broker.port());
    QVERIFY(after.start());
    for (const QString &topic : after.retained().keys())
        QVERIFY2(!topic.contains(QStringLiteral("ht4730/office")) && !topic.contains(QStringLiteral("ht4730_office")),
                 qPrintable(topic));
    // The prefix is part of the discovery topic as well, so the sensor is announced anew and
    // points at the state topic under "site2".
    QVERIFY(watcher.waitFor("homeassistant/sensor/site2_office/temperature/config", [](const QByteArray &s) {
        return jsonOf(s).value("state_topic") == "site2/office/state";
    }));
}

void TestMqttServe::aBrokerLookupThatHangsHoldsUpNeitherTheScrapeNorTheEnd()
{
    // The service's look-up of "localhost" is held (the system's resolver is left out, as a name server that does
    // not answer), and let go to fail only when the test writes to the FIFO.
    Site site;
    QVERIFY2(site.broker.start(), qPrintable(site.broker.errors()));
    QVERIFY(site.startBoards());
    // The held file is the sign that a look-up is waiting; a write to the FIFO lets it go.
    const QString fifo = site.dir.filePath(QStringLiteral("lookup"));
    const QString held = fifo + QStringLiteral(".held");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The dynamic loader only warns about a preloaded library it cannot find and goes on. The
    // look-up would then not be held and the test would fail further on for no visible reason.
    QVERIFY(QFile::exists(QStringLiteral(HT4730_HELD_LOOKUP_PATH)));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HT4730_HELD_LOOKUP_PATH));
    environment.insert(QStringLiteral("HT4730_HELD_NAME"), QStringLiteral("localhost"));
    environment.insert(QStringLiteral("HT4730_HELD_FIFO"), fifo);
    // Under the sanitizers the preloaded library comes before their runtime.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    // Options already set are kept and the new one is added after a colon: "a=1" becomes
    // "a=1:verify_asan_link_order=0".
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
    ServeProcess serve;
    QVERIFY(serve.start(site.config({}, QStringLiteral("localhost")), environment));
    const int port = serve.metricsPort();
    QVERIFY2(port > 0, qPrintable(serve.log()));
    // From here on the look-up is known to be held. Without this wait the checks below might run
    // before it began and prove nothing.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(held); }, kWaitMs));

    // While it is held: the scrape answers, with the office's board up, read again and again, and the broker
    // not connected.
    const QByteArray office = "ht4730_up{bus=\"room\",station=\"5\",name=\"office\"} 1";
    const QRegularExpression goodReads(
        QStringLiteral(R"(ht4730_reads_total\{bus="room",station="5",name="office",result="ok"\} (\d+))"));
    // The number of good reads of the office's board so far, or -1 if the metrics do not show it,
    // which then fails the check for more than 0.
    const auto readsNow = [&] {
        const auto match = goodReads.match(QString::fromUtf8(httpGet(port, "/metrics")));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    QVERIFY(QTest::qWaitFor([&] { return httpGet(port, "/metrics").contains(office); }, kWaitMs));
    const int first = readsNow();
    QVERIFY(first > 0);
    // Three more good reads show that polling goes on, where a single scrape could be showing an
    // old state. At 200 ms a period this takes well under a second.
    QVERIFY(QTest::qWaitFor([&] { return readsNow() >= first + 3; }, kWaitMs));
    const QByteArray metrics = httpGet(port, "/metrics");
    QVERIFY2(
        metrics.contains(
            QStringLiteral("ht4730_mqtt_connected{broker=\"mqtt://localhost:%1\"} 0").arg(site.broker.port()).toUtf8()),
        metrics.constData());

    // Let go, the look-up fails: said as the broker's failure, and tried again after the back-off (held again).
    QVERIFY(QFile::remove(held));
    // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody has it open for reading,
    // so the test fails here and does not hang.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    QVERIFY(writer >= 0);
    QCOMPARE(::write(writer, "x", 1), 1);
    ::close(writer);
    QVERIFY2(serve
                 .waitForLog(QStringLiteral("MQTT broker mqtt://localhost:%1: cannot look up the host name; trying "
                                            "again in 1 s, and up to every 30 s")
                                 .arg(site.broker.port()))
                 .hasMatch(),
             qPrintable(serve.log()));
    // The file was removed before the first look-up was let go, so finding it again means that a
    // second one has begun and is held.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(held); }, kWaitMs));
    QVERIFY(httpGet(port, "/metrics").contains(office));

    // Ended while the look-up is held: at once, cleanly.
    serve.signal(SIGTERM);
    int exitCode = -1;
    // Nobody writes to the FIFO a second time, so the service has to end with the look-up still
    // waiting.
    QVERIFY2(serve.waitForEnd(exitCode), qPrintable(serve.log()));
    QCOMPARE(exitCode, 0);
}

QTEST_GUILESS_MAIN(TestMqttServe)
#include "tst_mqtt_serve.moc"
