#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <utility>
#include <vector>

// Debian's mosquitto as a child process on 127.0.0.1 at a free port, without persistence (a restart loses its
// retained messages, as a broker whose store was lost does). With users, it takes only those logins.
class MqttBroker {
public:
    MqttBroker();
    ~MqttBroker();
    MqttBroker(const MqttBroker &) = delete;
    MqttBroker &operator=(const MqttBroker &) = delete;

    // Logins the broker takes (mosquitto_passwd); anonymous clients are refused once there is one.
    bool addUser(const QString &user, const QString &password);
    // TLS only, with a certificate for 127.0.0.1 from a CA of its own (made with openssl); the CA's file, or
    // an empty text when openssl failed.
    QString useTls();
    // Starts it (again, at the same port) and returns once it takes connections.
    bool start(int timeoutMs = 10000);
    void stop();
    // Stops and resumes the broker's process (SIGSTOP, SIGCONT): a broker too slow to take anything.
    void pause();
    void resume();
    int port() const { return m_port; }
    QString errors() const { return m_errors; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_withUsers = false;
    bool m_tls = false;
    QString m_errors;
};

struct MqttReceived {
    QString topic;
    QByteArray payload;
    bool retained = false; // the broker held it for the topic and sent it on subscribing
};

// mosquitto_sub on a topic filter, keeping every message as it came and the newest per topic. The retained
// messages the broker holds arrive first, before start() returns.
class MqttWatcher {
public:
    explicit MqttWatcher(int port, QString filter = QStringLiteral("#"));
    ~MqttWatcher();
    MqttWatcher(const MqttWatcher &) = delete;
    MqttWatcher &operator=(const MqttWatcher &) = delete;

    // Returns once the subscription stands (a message of its own came back through the broker).
    bool start(int timeoutMs = 10000);
    void stop();
    // Reads what mosquitto_sub printed so far.
    void poll();
    QMap<QString, QByteArray> latest();
    std::vector<MqttReceived> messages();
    // The messages that came with the retained flag: what the broker held when the watcher subscribed.
    QMap<QString, QByteArray> retained();
    QByteArray latest(const QString &topic) { return latest().value(topic); }
    // Waits for the newest message on `topic` to satisfy `accepts`.
    bool waitFor(const QString &topic, const std::function<bool(const QByteArray &)> &accepts, int timeoutMs = 20000);
    bool waitFor(const QString &topic, const QByteArray &payload, int timeoutMs = 20000);

private:
    int m_port;
    QString m_filter;
    QString m_probe; // a topic of its own, not among the messages
    bool m_probeCame = false;
    QProcess m_process;
    QByteArray m_partial;
    std::vector<MqttReceived> m_messages;
    QMap<QString, QByteArray> m_latest;
    QMap<QString, QByteArray> m_retained;
};
