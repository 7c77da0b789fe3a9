/*
 * Runs mosquitto and its command-line clients as child processes, so that tests meet a real
 * broker. Logins and certificates go into a temporary folder and take effect through the
 * configuration that start() writes, so they are set up before it. On the watching side, the lines
 * printed by mosquitto_sub are parsed into a list and two maps when poll() runs, and each query
 * polls before it answers.
 */
#include "mqtt_broker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <csignal>

namespace {

int freePort()
{
    // Port 0 lets the system pick one, and the server frees it again on return. A result of 0
    // means none was found, and start() then fails.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool takesConnections(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(500);
}

// One "RETAIN TOPIC PAYLOAD" line of mosquitto_sub -F '%r %t %p'; a payload is one line (the service's JSON is
// compact).
void takeLines(QByteArray &partial, const QByteArray &more, const std::function<void(const MqttReceived &)> &take)
{
    // A read can end in the middle of a line; the unfinished tail stays in partial for the next
    // call.
    partial += more;
    qsizetype newline = 0;
    while ((newline = partial.indexOf('\n')) >= 0) {
        const QByteArray line = partial.left(newline);
        partial.remove(0, newline + 1);
        // "1 a/b hello" has its spaces at 1 and 5, giving topic "a/b", payload "hello" and
        // retained true. The payload is all that follows the second space, so it may hold spaces
        // itself, but a topic may not.
        const auto first = line.indexOf(' ');
        const auto second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        if (first < 0)
            continue;
        const QByteArray topic = second < 0 ? line.mid(first + 1) : line.mid(first + 1, second - first - 1);
        take({QString::fromUtf8(topic), second < 0 ? QByteArray() : line.mid(second + 1), line.left(first) == "1"});
    }
}

} // namespace

MqttBroker::MqttBroker() : m_port(freePort())
{
    // Puts the broker's error output into the same stream, so readAll() gives errors() both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

MqttBroker::~MqttBroker()
{
    // Runs before the members are destroyed, so the broker has ended before its folder is removed.
    stop();
}

bool MqttBroker::addUser(const QString &user, const QString &password)
{
    const QString file = m_dir.filePath(QStringLiteral("passwords"));
    // With -b the password comes from the command line instead of a prompt. -c creates the file
    // anew and would drop the earlier logins, so it is given for the first user only.
    QStringList args{QStringLiteral("-b")};
    if (!QFile::exists(file))
        args << QStringLiteral("-c");
    args << file << user << password;
    QProcess passwd;
    passwd.start(QStringLiteral("mosquitto_passwd"), args);
    m_withUsers = true;
    return passwd.waitForFinished(10000) && passwd.exitStatus() == QProcess::NormalExit && passwd.exitCode() == 0;
}

QString MqttBroker::useTls()
{
    const auto run = [this](const QStringList &args) {
        QProcess openssl;
        openssl.setWorkingDirectory(m_dir.path());
        openssl.start(QStringLiteral("openssl"), args);
        return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
               openssl.exitCode() == 0;
    };
    // Clients check the address they connect to against this extension of the server's
    // certificate.
    QFile extensions(m_dir.filePath(QStringLiteral("ext")));
    if (!extensions.open(QIODevice::WriteOnly) || extensions.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return QString();
    extensions.close();
    // The order matters: the CA first, then the server's key and request, then the CA's signature
    // on that request; the first failure ends the chain. -nodes leaves the keys without a
    // passphrase, which nobody could type here.
    const bool made = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                           "-days", "2", "-subj", "/CN=test CA"}) &&
                      run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                           "-subj", "/CN=127.0.0.1"}) &&
                      run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                           "-out", "server.pem", "-days", "2", "-extfile", "ext"});
    if (!made)
        return QString();
    // Set only once all the files exist, so start() does not name missing ones.
    m_tls = true;
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

bool MqttBroker::start(int timeoutMs)
{
    if (!m_dir.isValid() || m_port == 0)
        return false;
    QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // Started as root, mosquitto would turn into the user "mosquitto", who cannot read this private folder.
    config.write(QStringLiteral("listener %1 127.0.0.1\npersistence false\nuser %2\n")
                     .arg(m_port)
                     .arg(QFileInfo(m_dir.path()).owner())
                     .toUtf8());
    if (m_withUsers)
        config.write(QStringLiteral("allow_anonymous false\npassword_file %1\n")
                         .arg(m_dir.filePath(QStringLiteral("passwords")))
                         .toUtf8());
    else
        config.write("allow_anonymous true\n");
    if (m_tls)
        config.write(QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                         .arg(m_dir.filePath(QStringLiteral("ca.pem")), m_dir.filePath(QStringLiteral("server.pem")),
                              m_dir.filePath(QStringLiteral("server.key")))
                         .toUtf8());
    // Closing flushes the text to disk before the broker reads it.
    config.close();
    m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config.fileName()});
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A broker that exits, for instance over its configuration, ends the wait at once and
        // leaves its output in errors().
        if (m_process.state() == QProcess::NotRunning) {
            m_errors = QString::fromUtf8(m_process.readAll());
            return false;
        }
        // A started process may not be listening yet, so only a connection that succeeds counts.
        if (takesConnections(m_port))
            return true;
        // A pause of up to 100 ms between attempts, which also lets QProcess notice an exit when
        // no event loop runs.
        m_process.waitForReadyRead(100);
    }
    return false;
}

void MqttBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // A paused broker cannot act on the terminate request until it is resumed, so it is killed
    // after 10 seconds.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    m_errors += QString::fromUtf8(m_process.readAll());
}

// While the process is stopped the system can still complete connections to its listening port, so
// a client may connect and then get no answer.
void MqttBroker::pause()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
}

void MqttBroker::resume()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
}

// A fresh UUID keeps this probe apart from those of other watchers on the same broker.
MqttWatcher::MqttWatcher(int port, QString filter)
    : m_port(port), m_filter(std::move(filter)),
      m_probe(QStringLiteral("test/watcher/") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

MqttWatcher::~MqttWatcher()
{
    stop();
}

bool MqttWatcher::start(int timeoutMs)
{
    const QString probe = m_probe;
    // The probe has its own -t, so it arrives even when the filter does not cover it.
    m_process.start(QStringLiteral("mosquitto_sub"),
                    {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
                     QStringLiteral("-F"), QStringLiteral("%r %t %p"), QStringLiteral("-t"), m_filter,
                     QStringLiteral("-t"), probe});
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    // Publish the probe until it comes back: then the subscription stands and nothing after it is missed.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QProcess pub;
        // The probe is not retained, so one published before the subscription stands is lost;
        // hence a new one each round.
        pub.start(QStringLiteral("mosquitto_pub"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
                   QStringLiteral("-t"), probe, QStringLiteral("-m"), QStringLiteral("probe")});
        pub.waitForFinished(5000);
        m_process.waitForReadyRead(300);
        poll();
        if (m_probeCame)
            return true;
    }
    return false;
}

void MqttWatcher::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

void MqttWatcher::poll()
{
    takeLines(m_partial, m_process.readAllStandardOutput(), [this](const MqttReceived &message) {
        // Probes are dropped here, so the ones that arrive late or twice do not reach the messages
        // either.
        if (message.topic == m_probe) {
            m_probeCame = true;
            return;
        }
        m_messages.push_back(message);
        m_latest[message.topic] = message.payload;
        // A live message replaces the latest payload but leaves this map as it was.
        if (message.retained)
            m_retained[message.topic] = message.payload;
    });
}

QMap<QString, QByteArray> MqttWatcher::latest()
{
    poll();
    return m_latest;
}

QMap<QString, QByteArray> MqttWatcher::retained()
{
    poll();
    return m_retained;
}

std::vector<MqttReceived> MqttWatcher::messages()
{
    poll();
    return m_messages;
}

bool MqttWatcher::waitFor(const QString &topic, const std::function<bool(const QByteArray &)> &accepts, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Polling and checking come before the deadline, so a message already there is accepted even
    // with a timeout of 0.
    while (true) {
        poll();
        // value() gives an empty payload for an unknown topic, which accepts could take for a real
        // one; contains() tells them apart.
        if (m_latest.contains(topic) && accepts(m_latest.value(topic)))
            return true;
        if (deadline.hasExpired())
            return false;
        // The service under test may run in this very process: its events go on while we wait.
        QTest::qWait(20);
    }
}

bool MqttWatcher::waitFor(const QString &topic, const QByteArray &payload, int timeoutMs)
{
    return waitFor(
        topic, [&payload](const QByteArray &got) { return got == payload; }, timeoutMs);
}
