#pragma once

// The connection to the MQTT broker (libmosquitto), driven by the service's own event loop: a socket notifier
// reads when the broker sends, another writes while libmosquitto has bytes waiting, a one-second timer keeps
// the connection alive; no thread of its own. The service's availability is its last will, `offline`
// retained, which the broker publishes when the service dies; `online` follows every connection. A broker
// that is not there, goes away or refuses the login is tried again with a back-off doubling from one second
// to thirty, while the service goes on polling.
//
// Opening a connection looks the broker's host name up, which the system's resolver does synchronously and
// which may take seconds (a slow name server, a name that takes long to fail). That step runs on a thread of its
// own, so that the main thread, which holds the boards and answers the scrape, never waits for it; once it is
// done the client is handed back and lives on the main thread alone. libmosquitto is given the name itself, not
// an address looked up beforehand, so that with TLS the certificate is checked against the name.

#include "serve/mqtt_endpoint.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;

namespace serve {

// The words of both availability topics, the service's and each board's.
inline constexpr char kOnlineWord[] = "online";
inline constexpr char kOfflineWord[] = "offline";

inline constexpr std::chrono::seconds kFirstRetry{1};
inline constexpr std::chrono::seconds kLongestRetry{30};

// The blocking start of a connection: the host name looked up and the socket opened, libmosquitto's result.
// Called off the main thread, with the client the link made for this attempt, which nothing else touches
// meanwhile.
using MqttConnect = std::function<int(mosquitto *client, const MqttEndpoint &endpoint)>;
// mosquitto_connect_async by the endpoint's host name: what the service uses.
int connectByName(mosquitto *client, const MqttEndpoint &endpoint);

class MqttLink : public QObject {
    Q_OBJECT

public:
    explicit MqttLink(MqttEndpoint endpoint, MqttConnect connectStep = connectByName, QObject *parent = nullptr);
    ~MqttLink() override;
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    void start();
    // `offline` on the status topic, then a clean disconnect; stopped() once it is out (or given up on).
    void stop();
    bool isConnected() const { return m_connected; }

    // A retained message at the endpoint's QoS; its id, or nothing when there is no connection.
    std::optional<int> publish(const QString &topic, const QByteArray &payload);
    // Subscribed again on each connection.
    void subscribe(const QString &topic);

    const MqttEndpoint &endpoint() const { return m_endpoint; }
    // The wait before the next attempt, while not connected.
    std::chrono::seconds retryDelay() const { return m_nextDelay; }

signals:
    void connected();
    void disconnected();
    void delivered(int mid);
    void messageArrived(const QString &topic, const QByteArray &payload);
    void stopped();
    // A change worth a line of the service's log: connected, lost, refused and why.
    void noted(const QString &line);

private:
    struct Connecting;

    void attempt();
    void connectingDone(const std::shared_ptr<Connecting> &connecting);
    void letGoOfConnecting();
    void lose(const QString &reason);
    void teardown();
    void afterLoop(int rc);
    void updateWriteNotifier();
    void tick();
    void note(const QString &line);

    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onLog(mosquitto *, void *self, int level, const char *text);
    static void onConnectingLog(mosquitto *, void *connecting, int level, const char *text);

    MqttEndpoint m_endpoint;
    MqttConnect m_connect;
    mosquitto *m_mosq = nullptr;
    // The attempt whose connection is being opened on its own thread, which holds its client until then.
    std::shared_ptr<Connecting> m_connecting;
    QTimer m_connectingLimit;
    bool m_slowLookupSaid = false;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_misc;
    QTimer m_retry;
    QTimer m_stopLimit;
    std::chrono::steady_clock::time_point m_attemptStarted;
    std::chrono::seconds m_nextDelay = kFirstRetry;
    QStringList m_subscriptions;
    QString m_lastNote;
    QString m_lastError; // libmosquitto's own words for the last failure (a TLS error, say)
    std::optional<int> m_refusal;
    bool m_connected = false;
    bool m_lost = false;
    bool m_stopping = false;
    bool m_inPublish = false;
    std::vector<int> m_deferredDeliveries;
};

} // namespace serve
