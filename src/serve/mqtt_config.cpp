/*
 * Reads the [mqtt] table into an MqttConfig and reports what is wrong with it to the shared
 * problem list. readMqttSection first takes the keys one by one, with helpers for the broker URL,
 * topics and the password file, and goes on after a problem so that later ones are reported too.
 * Checks that involve two keys wait until the loop is over. Refused values may remain in the
 * config, so `enabled` is what tells whether the section can be used.
 */
#include "serve/mqtt_config.h"

#include "serve/mqtt_messages.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>

namespace serve {

namespace {

constexpr int kMqttPort = 1883;
constexpr int kMqttsPort = 8883;
constexpr int kLongestHeartbeatSeconds = 86400;

// Returns the node itself, so a caller can keep it as the place of a later problem. On nullptr the
// wrong type has already been reported.
const toml::node *stringNode(const toml::node &node, const char *key, ConfigProblems &problems)
{
    if (!node.is_string()) {
        problems.wrongType(node, key, "a string");
        return nullptr;
    }
    return &node;
}

// Only for a node that has passed stringNode: as_string() is null for other types and is
// dereferenced here.
QString textOf(const toml::node &node)
{
    return QString::fromStdString(node.as_string()->get());
}

// A topic level or prefix as the service writes it: not empty, no wildcard, no empty level at either end.
std::optional<std::string> topicProblem(const QString &topic)
{
    // Each text completes a sentence that the caller begins with the key and its value, and only
    // the first fault found is returned.
    if (topic.isEmpty())
        return "must not be empty";
    if (topic.contains(u'+') || topic.contains(u'#'))
        return "must not hold the wildcards '+' or '#'";
    if (topic.startsWith(u'/') || topic.endsWith(u'/'))
        return "must not begin or end with '/'";
    if (topic.contains(QChar::Null))
        return "must not hold a NUL character";
    return std::nullopt;
}

void readBroker(const toml::node &node, MqttConfig &config, ConfigProblems &problems)
{
    const QString text = textOf(node);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const auto refuse = [&](const std::string &why) {
        problems.add(node, "broker '" + text.toStdString() + "': " + why);
    };
    // Strict mode makes a malformed URL invalid instead of letting Qt repair it.
    if (!url.isValid() || (scheme != u"mqtt" && scheme != u"mqtts")) {
        refuse("not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
        return;
    }
    if (url.host().isEmpty()) {
        refuse("no host");
        return;
    }
    if (!url.userInfo().isEmpty()) {
        refuse("the user goes into username, the password into password_file");
        return;
    }
    if ((!url.path().isEmpty() && url.path() != u"/") || url.hasQuery() || url.hasFragment()) {
        refuse("only a host and a port: the topic prefix goes into topic");
        return;
    }
    // Reached only by a URL that passed the checks above, so those refusals leave the endpoint as
    // it was.
    config.endpoint.tls = scheme == u"mqtts";
    config.endpoint.host = url.host();
    config.endpoint.port = url.port(config.endpoint.tls ? kMqttsPort : kMqttPort);
    if (config.endpoint.port == 0)
        refuse("port 0");
}

std::optional<QByteArray> passwordFrom(const toml::node &node, ConfigProblems &problems)
{
    const QString path = textOf(node);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problems.add(node, "password_file '" + path.toStdString() + "': " + file.errorString().toStdString());
        return std::nullopt;
    }
    // The first line is the password; an editor's final newline is not part of it.
    QByteArray password = file.readLine();
    // Only line ends are cut, so "secret\r\n" becomes "secret" while spaces at the end stay part
    // of the password. An empty file gives an empty password, which differs from the nullopt of a
    // file that did not open.
    while (password.endsWith('\n') || password.endsWith('\r'))
        password.chop(1);
    return password;
}

} // namespace

// Compares field by field, so a setting added to MqttConfig or MqttEndpoint must be added here
// too, or a change in it goes unnoticed. The password is compared by content: a new one in the
// same file counts as a difference.
bool sameSettings(const MqttConfig &a, const MqttConfig &b)
{
    const MqttEndpoint &x = a.endpoint;
    const MqttEndpoint &y = b.endpoint;
    return a.enabled == b.enabled && a.topic == b.topic && a.discovery == b.discovery && a.publish == b.publish &&
           a.heartbeat == b.heartbeat && x.host == y.host && x.port == y.port && x.tls == y.tls &&
           x.caFile == y.caFile && x.clientId == y.clientId && x.username == y.username && x.password == y.password &&
           x.qos == y.qos && x.statusTopic == y.statusTopic && x.keepalive == y.keepalive;
}

QString defaultClientId()
{
    return QStringLiteral("ht4730-serve-") + QSysInfo::machineHostName();
}

void readMqttSection(const toml::table &table, MqttConfig &config, ConfigProblems &problems)
{
    // The list may already hold problems from other tables, so the count at the start is kept to
    // tell this section's own apart.
    const std::size_t problemsBefore = problems.list().size();
    bool haveBroker = false;
    // These remember where a key stood, for the checks after the loop. They point into `table`,
    // and null means there is nothing to check.
    const toml::node *caFile = nullptr;
    const toml::node *passwordFile = nullptr;
    const toml::node *heartbeat = nullptr;
    // Set before the loop so that a client_id key replaces it.
    config.endpoint.clientId = defaultClientId();
    for (const auto &[key, value] : table) {
        if (key == "broker") {
            // Set before the type is checked, so that a broker of the wrong type is not reported
            // as missing as well.
            haveBroker = true;
            if (stringNode(value, "broker", problems))
                readBroker(value, config, problems);
        } else if (key == "ca_file") {
            if ((caFile = stringNode(value, "ca_file", problems))) {
                const QString path = textOf(value);
                if (!QFileInfo(path).isReadable())
                    problems.add(value, "ca_file '" + path.toStdString() + "': no such file, or not readable");
                config.endpoint.caFile = path;
            }
        } else if (key == "topic") {
            if (stringNode(value, "topic", problems)) {
                config.topic = textOf(value);
                if (const auto why = topicProblem(config.topic))
                    problems.add(value, "topic '" + config.topic.toStdString() + "' " + *why);
            }
        } else if (key == "client_id") {
            if (stringNode(value, "client_id", problems)) {
                config.endpoint.clientId = textOf(value);
                if (config.endpoint.clientId.isEmpty())
                    problems.add(value, "client_id must not be empty");
            }
        } else if (key == "username") {
            if (stringNode(value, "username", problems))
                config.endpoint.username = textOf(value);
        } else if (key == "password_file") {
            if ((passwordFile = stringNode(value, "password_file", problems)))
                config.endpoint.password = passwordFrom(value, problems);
        } else if (key == "password") {
            // Placed at the key and worded without the value, so the password does not get into
            // the printed problems.
            problems.add(key.source(), "the password does not belong in the configuration: put it in a file "
                                       "that only the service reads, and name that file with password_file");
        } else if (key == "qos") {
            // as_integer() is null for a TOML float, so 1.0 is refused as a wrong type. The range
            // is checked on the 64-bit value, before the cast to int could cut it.
            if (const auto *integer = value.as_integer(); !integer)
                problems.wrongType(value, "qos", "a whole number");
            else if (integer->get() < 0 || integer->get() > 2)
                problems.add(value, "qos " + std::to_string(integer->get()) + " is out of range (0, 1 or 2)");
            else
                config.endpoint.qos = static_cast<int>(integer->get());
        } else if (key == "discovery") {
            if (stringNode(value, "discovery", problems)) {
                config.discovery = textOf(value);
                if (const auto why = topicProblem(*config.discovery))
                    problems.add(value, "discovery '" + config.discovery->toStdString() + "' " + *why);
            }
        } else if (key == "publish") {
            if (stringNode(value, "publish", problems)) {
                const QString mode = textOf(value);
                if (mode == u"every-reading")
                    config.publish = PublishMode::EveryReading;
                else if (mode == u"on-change")
                    config.publish = PublishMode::OnChange;
                else
                    problems.add(value, "publish '" + mode.toStdString() + "': \"every-reading\" or \"on-change\"");
            }
        } else if (key == "heartbeat_s") {
            heartbeat = &value;
            if (const auto *integer = value.as_integer(); !integer)
                problems.wrongType(value, "heartbeat_s", "a whole number");
            else if (integer->get() < 1 || integer->get() > kLongestHeartbeatSeconds)
                problems.add(value, "heartbeat_s " + std::to_string(integer->get()) + " is out of range (1 to " +
                                        std::to_string(kLongestHeartbeatSeconds) + ")");
            else
                config.heartbeat = std::chrono::seconds(integer->get());
        } else {
            problems.unknownKey(key, "[mqtt]");
        }
    }
    if (!haveBroker)
        problems.add(table.source(), "[mqtt] without a broker");
    if (caFile && haveBroker && !config.endpoint.tls)
        problems.add(*caFile, "ca_file is for a TLS broker (mqtts://)");
    // Checked here because toml++ walks a table in key order, not in the file's: password_file
    // comes before username, and heartbeat_s before publish.
    if (passwordFile && config.endpoint.username.isEmpty())
        problems.add(*passwordFile, "password_file without a username");
    if (heartbeat && config.publish != PublishMode::OnChange)
        problems.add(*heartbeat, "heartbeat_s is only for publish = \"on-change\"");
    // Derived after the loop, so that it follows the configured topic, or the default when the key
    // is absent.
    config.endpoint.statusTopic = statusTopic(config.topic);
    // With two problems before and still two now, the section is enabled; a third added by any
    // check above leaves it disabled.
    config.enabled = problems.list().size() == problemsBefore;
}

} // namespace serve
