// The [mqtt] table of the service's configuration: what a good table gives, the defaults, and each refusal at
// its place with its words.
#include "serve/config.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <string>

using serve::readConfigText;

namespace {

// The bus that the tests append after the [mqtt] keys. In TOML a table runs until the next header,
// so a key written after this text would belong to the bus. Standing last, it also leaves the line
// numbers that the refusals expect as they are.
const QString kBus = QStringLiteral("[[bus]]\nport = \"/dev/ttyUSB0\"\nstations = \"1\"\n");

} // namespace

// The tests hand a whole text to readConfigText and look either at the settings in `config` or at
// the entries in `problems`. No broker is contacted, so the broker addresses here need not exist.
class TestMqttConfig : public QObject {
    Q_OBJECT

private slots:
    void aFullTableGivesEverySetting();
    void theDefaults();
    void refusals_data();
    void refusals();
    void aTableReadAgainIsTheSameOnlyWhenNothingChanged();
};

void TestMqttConfig::aFullTableGivesEverySetting()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString password = dir.filePath(QStringLiteral("password"));
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    // Both files must exist before the text is read, because reading it also reads the password
    // and looks for the CA file. The CA file holds just "x": at this stage it has to be readable,
    // not to be a certificate.
    for (const auto &[path, text] :
         {std::pair{password, QByteArray("s3cret word\n")}, std::pair{ca, QByteArray("x")}}) {
        // The file object lives for one pass of the loop; its destructor closes the file, so the
        // bytes are on disk before the configuration is read.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // The two paths go in with one call of arg(), which fills %1 and %2 in a single pass, so a
    // percent sign in a temporary path is not taken for a place-holder. kBus is added after that
    // and is not searched at all.
    const QString text = QStringLiteral("[mqtt]\nbroker = \"mqtts://[::1]:8884\"\nca_file = \"%1\"\n"
                                        "topic = \"site/ht\"\nclient_id = \"serve-a\"\nusername = \"serve\"\n"
                                        "password_file = \"%2\"\nqos = 2\ndiscovery = \"ha\"\n"
                                        "publish = \"on-change\"\nheartbeat_s = 300\n")
                             .arg(ca, password) +
                         kBus;
    const auto read = readConfigText(text.toStdString(), "serve.toml");
    // A failed check returns from the test here, so `config` is not dereferenced when the text was
    // refused. The first problem then serves as the failure message; the empty() test keeps
    // front() from being called on an empty list.
    QVERIFY2(read.config, read.problems.empty() ? "" : read.problems.front().text().c_str());
    const serve::MqttConfig &mqtt = read.config->mqtt;
    QVERIFY(mqtt.enabled);
    // The brackets only keep the colons of an IPv6 address apart from the one before the port:
    // "[::1]:8884" gives the host ::1 and the port 8884.
    QCOMPARE(mqtt.endpoint.host, QStringLiteral("::1"));
    QCOMPARE(mqtt.endpoint.port, 8884);
    QVERIFY(mqtt.endpoint.tls);
    QCOMPARE(mqtt.endpoint.caFile, ca);
    QCOMPARE(mqtt.topic, QStringLiteral("site/ht"));
    // No key sets the status topic; it is the topic prefix with "/status" added.
    QCOMPARE(mqtt.endpoint.statusTopic, QStringLiteral("site/ht/status"));
    QCOMPARE(mqtt.endpoint.clientId, QStringLiteral("serve-a"));
    QCOMPARE(mqtt.endpoint.username, QStringLiteral("serve"));
    // The file holds "s3cret word" and a line end: the line end is dropped, the space inside
    // stays. value_or makes a missing password show up as a failed comparison instead of a read
    // from an empty optional.
    QCOMPARE(mqtt.endpoint.password.value_or("(none)"), QByteArray("s3cret word"));
    QCOMPARE(mqtt.endpoint.qos, 2);
    QCOMPARE(mqtt.discovery.value_or(QString()), QStringLiteral("ha"));
    QCOMPARE(mqtt.publish, serve::PublishMode::OnChange);
    QCOMPARE(mqtt.heartbeat.count(), 300);
}

void TestMqttConfig::theDefaults()
{
    const auto read = readConfigText(("[mqtt]\nbroker = \"mqtt://broker.example\"\n" + kBus).toStdString(), "f");
    QVERIFY2(read.config, read.problems.empty() ? "" : read.problems.front().text().c_str());
    const serve::MqttConfig &mqtt = read.config->mqtt;
    QVERIFY(mqtt.enabled);
    QCOMPARE(mqtt.endpoint.host, QStringLiteral("broker.example"));
    // Without a port in the URL the scheme decides: 1883 for mqtt, and 8883 for mqtts further
    // down.
    QCOMPARE(mqtt.endpoint.port, 1883);
    QVERIFY(!mqtt.endpoint.tls);
    QCOMPARE(mqtt.topic, QStringLiteral("ht4730"));
    QCOMPARE(mqtt.endpoint.statusTopic, QStringLiteral("ht4730/status"));
    // The host name is part of the default because a broker drops an older connection when a
    // second client comes with the same id; two machines with different names thus do not push
    // each other out.
    QCOMPARE(mqtt.endpoint.clientId, QStringLiteral("ht4730-serve-") + QSysInfo::machineHostName());
    QVERIFY(mqtt.endpoint.username.isEmpty());
    // The password is absent, which is not the same as an empty one.
    QVERIFY(!mqtt.endpoint.password);
    QCOMPARE(mqtt.endpoint.qos, 1);
    QVERIFY(!mqtt.discovery);
    QCOMPARE(mqtt.publish, serve::PublishMode::EveryReading);

    const auto tls = readConfigText(("[mqtt]\nbroker = \"mqtts://broker.example\"\n" + kBus).toStdString(), "f");
    QVERIFY(tls.config);
    QCOMPARE(tls.config->mqtt.endpoint.port, 8883);
    QVERIFY(tls.config->mqtt.endpoint.tls);
    QVERIFY(tls.config->mqtt.endpoint.caFile.isEmpty()); // the system's CA store
}

void TestMqttConfig::refusals_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("what");

    const QString broker = QStringLiteral("broker = \"mqtt://127.0.0.1\"\n");
    QTest::newRow("no broker") << "topic = \"a\"\n" << 1 << 1 << "[mqtt] without a broker";
    QTest::newRow("another scheme") << "broker = \"http://127.0.0.1:1883\"\n"
                                    << 2 << 10
                                    << "broker 'http://127.0.0.1:1883': not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    QTest::newRow("no host") << "broker = \"mqtt://:1883\"\n" << 2 << 10 << "broker 'mqtt://:1883': no host";
    QTest::newRow("a user in the url")
        << "broker = \"mqtt://serve:pw@127.0.0.1\"\n"
        << 2 << 10
        << "broker 'mqtt://serve:pw@127.0.0.1': the user goes into username, the password into password_file";
    QTest::newRow("a path in the url")
        << "broker = \"mqtt://127.0.0.1/ht4730\"\n"
        << 2 << 10 << "broker 'mqtt://127.0.0.1/ht4730': only a host and a port: the topic prefix goes into topic";
    QTest::newRow("broker as a number") << "broker = 1883\n" << 2 << 10 << "broker must be a string";
    QTest::newRow("the password itself")
        << broker + "username = \"u\"\npassword = \"x\"\n"
        << 4 << 1
        << "the password does not belong in the configuration: put it in a file that only the service reads, and "
           "name that file with password_file";
    // The user name is given so that the unreadable file is the only problem. `password_file = `
    // has 16 characters, which puts the value at column 17.
    QTest::newRow("no password file") << broker + "username = \"u\"\npassword_file = \"/nonexistent/pw\"\n"
                                      << 4 << 17 << "password_file '/nonexistent/pw': No such file or directory";
    // /dev/null exists and can be read, so the missing user name is what is left to refuse.
    QTest::newRow("password file without user") << broker + "password_file = \"/dev/null\"\n"
                                                << 3 << 17 << "password_file without a username";
    QTest::newRow("ca file without TLS") << broker + "ca_file = \"/dev/null\"\n"
                                         << 3 << 11 << "ca_file is for a TLS broker (mqtts://)";
    QTest::newRow("no ca file") << "broker = \"mqtts://127.0.0.1\"\nca_file = \"/nonexistent/ca.pem\"\n"
                                << 3 << 11 << "ca_file '/nonexistent/ca.pem': no such file, or not readable";
    QTest::newRow("qos 3") << broker + "qos = 3\n" << 3 << 7 << "qos 3 is out of range (0, 1 or 2)";
    QTest::newRow("a wildcard in the topic") << broker + "topic = \"ht/#\"\n"
                                             << 3 << 9 << "topic 'ht/#' must not hold the wildcards '+' or '#'";
    QTest::newRow("an empty topic") << broker + "topic = \"\"\n" << 3 << 9 << "topic '' must not be empty";
    QTest::newRow("a topic ending in /") << broker + "topic = \"ht/\"\n"
                                         << 3 << 9 << "topic 'ht/' must not begin or end with '/'";
    QTest::newRow("a wildcard in discovery") << broker + "discovery = \"+\"\n"
                                             << 3 << 13 << "discovery '+' must not hold the wildcards '+' or '#'";
    QTest::newRow("an empty client id") << broker + "client_id = \"\"\n" << 3 << 13 << "client_id must not be empty";
    QTest::newRow("another publish mode") << broker + "publish = \"always\"\n"
                                          << 3 << 11 << "publish 'always': \"every-reading\" or \"on-change\"";
    // 60 is within 1 to 86400, so the refusal comes from the missing publish mode and not from the
    // number.
    QTest::newRow("heartbeat without on-change") << broker + "heartbeat_s = 60\n"
                                                 << 3 << 15 << "heartbeat_s is only for publish = \"on-change\"";
    QTest::newRow("heartbeat 0") << broker + "publish = \"on-change\"\nheartbeat_s = 0\n"
                                 << 4 << 15 << "heartbeat_s 0 is out of range (1 to 86400)";
    QTest::newRow("an unknown key") << broker + "retain = true\n" << 3 << 1 << "unknown key 'retain' in [mqtt]";
}

void TestMqttConfig::refusals()
{
    QFETCH(QString, table);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, what);
    const auto read = readConfigText(("[mqtt]\n" + table + kBus).toStdString(), "/etc/ht4730/serve.toml");
    QVERIFY(!read.config);
    // Exactly one problem is expected, so a new row must break one rule only.
    QCOMPARE(read.problems.size(), std::size_t(1));
    // `what` is put in last, so nothing in its text can be taken for a place-holder of a later
    // arg().
    QCOMPARE(QString::fromStdString(read.problems.front().text()),
             QStringLiteral("/etc/ht4730/serve.toml:%1:%2: %3").arg(line).arg(column).arg(what));
}

void TestMqttConfig::aTableReadAgainIsTheSameOnlyWhenNothingChanged()
{
    // Gives back a copy, as `read` ends with the call. A refused text gives a default MqttConfig,
    // which could make two refused texts look equal; the last check of this test rules that out
    // for the plain table.
    const auto mqttOf = [](const QString &table) {
        const auto read = readConfigText(("[mqtt]\nbroker = \"mqtt://127.0.0.1\"\n" + table + kBus).toStdString(), "f");
        return read.config ? read.config->mqtt : serve::MqttConfig{};
    };
    QVERIFY(serve::sameSettings(mqttOf(""), mqttOf("")));
    // Writing out a default is no change: the resolved settings are compared, not the text.
    QVERIFY(serve::sameSettings(mqttOf(""), mqttOf("topic = \"ht4730\"\nqos = 1\n")));
    // Each entry changes one key against the plain table, and the entry itself is the failure
    // message, so a setting left out of the comparison is named.
    for (const char *change : {"topic = \"other\"\n", "qos = 0\n", "discovery = \"homeassistant\"\n",
                               "client_id = \"x\"\n", "username = \"u\"\n", "publish = \"on-change\"\n"})
        QVERIFY2(!serve::sameSettings(mqttOf(""), mqttOf(change)), change);
    QVERIFY(!serve::sameSettings(mqttOf(""), serve::MqttConfig{}));
}

QTEST_GUILESS_MAIN(TestMqttConfig)
#include "tst_mqtt_config.moc"
