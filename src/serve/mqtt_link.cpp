#include "serve/mqtt_link.h"

#include <QSocketNotifier>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace serve {

namespace {

constexpr std::chrono::milliseconds kMiscInterval{1000};
// A broker that takes the connection but never answers it is given up on after this long.
constexpr std::chrono::seconds kConnackLimit{10};
// A look-up of the host name that has not come back after this long is said to be slow (it cannot be cut
// short; the next attempt waits for it).
constexpr std::chrono::seconds kConnectingLimit{10};
// How long stop() waits for `offline` and the disconnect to be written out.
constexpr std::chrono::milliseconds kStopLimit{2000};

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The broker's refusal of the connection, in words that say what to check.
QString refusalText(int rc)
{
    switch (rc) {
    case CONNACK_REFUSED_PROTOCOL_VERSION:
        return QStringLiteral("the broker does not speak MQTT 3.1.1");
    case CONNACK_REFUSED_IDENTIFIER_REJECTED:
        return QStringLiteral("the broker rejected the client id");
    case CONNACK_REFUSED_SERVER_UNAVAILABLE:
        return QStringLiteral("the broker is unavailable");
    case CONNACK_REFUSED_BAD_USERNAME_PASSWORD:
        return QStringLiteral("bad user name or password (check username and password_file)");
    case CONNACK_REFUSED_NOT_AUTHORIZED:
        return QStringLiteral("not authorised (check username and password_file)");
    default:
        return QStringLiteral("refused (code %1)").arg(rc);
    }
}

} // namespace

// Shared by the link and the thread that opens one attempt's connection. The thread hands the client back
// through it; a link that let go of the attempt meanwhile leaves the client to whichever of the two is last.
struct MqttLink::Connecting {
    std::mutex mutex;
    mosquitto *client = nullptr; // the thread's until `done`, then the link's
    int result = MOSQ_ERR_SUCCESS;
    QString resultText; // said on the thread that connected: a system error's words are in its errno
    bool abandoned = false;
    QString lastError; // libmosquitto's words while connecting
};

int connectByName(mosquitto *client, const MqttEndpoint &endpoint)
{
    return mosquitto_connect_async(client, endpoint.host.toUtf8().constData(), endpoint.port,
                                   static_cast<int>(endpoint.keepalive.count()));
}

QString MqttEndpoint::url() const
{
    return (tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://")) + host + u':' + QString::number(port);
}

MqttLink::MqttLink(MqttEndpoint endpoint, MqttConnect connectStep, QObject *parent)
    : QObject(parent), m_endpoint(std::move(endpoint)), m_connect(std::move(connectStep))
{
    initLibrary();
    m_connectingLimit.setSingleShot(true);
    connect(&m_connectingLimit, &QTimer::timeout, this, [this] {
        // Said once until a connection is made: a name that is slow at every attempt is not a line each time.
        if (std::exchange(m_slowLookupSaid, true))
            return;
        note(QStringLiteral("MQTT broker %1: the host name's look-up has not answered in %2 s; still waiting for it")
                 .arg(m_endpoint.url())
                 .arg(kConnectingLimit.count()));
    });
    m_misc.setInterval(kMiscInterval);
    connect(&m_misc, &QTimer::timeout, this, &MqttLink::tick);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttLink::attempt);
    m_stopLimit.setSingleShot(true);
    connect(&m_stopLimit, &QTimer::timeout, this, [this] {
        teardown();
        emit stopped();
    });
}

MqttLink::~MqttLink()
{
    teardown();
}

void MqttLink::start()
{
    m_stopping = false;
    attempt();
}

void MqttLink::stop()
{
    m_stopping = true;
    m_retry.stop();
    if (!m_connected) {
        teardown();
        emit stopped();
        return;
    }
    // A clean disconnect discards the last will, so the service says `offline` itself first.
    publish(m_endpoint.statusTopic, QByteArray(kOfflineWord));
    mosquitto_disconnect(m_mosq);
    m_stopLimit.start(kStopLimit);
    // Once written, libmosquitto reports the disconnect at once.
    afterLoop(MOSQ_ERR_SUCCESS);
}

std::optional<int> MqttLink::publish(const QString &topic, const QByteArray &payload)
{
    if (!m_connected || !m_mosq)
        return std::nullopt;
    const QByteArray name = topic.toUtf8();
    int mid = 0;
    m_inPublish = true;
    const int rc = mosquitto_publish(m_mosq, &mid, name.constData(), static_cast<int>(payload.size()),
                                     payload.constData(), m_endpoint.qos, true);
    m_inPublish = false;
    if (rc != MOSQ_ERR_SUCCESS) {
        // Possibly inside one of libmosquitto's callbacks: the client is let go once the event loop is back.
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO) {
            m_lost = true;
            if (m_lastError.isEmpty())
                m_lastError = QString::fromUtf8(mosquitto_strerror(rc));
            QMetaObject::invokeMethod(
                this,
                [this, client = m_mosq] {
                    if (m_mosq == client)
                        afterLoop(MOSQ_ERR_SUCCESS);
                },
                Qt::QueuedConnection);
        }
        return std::nullopt;
    }
    updateWriteNotifier();
    // libmosquitto may have written a QoS 0 message, and reported it, before handing back its id.
    if (!m_deferredDeliveries.empty()) {
        const auto deliveries = std::exchange(m_deferredDeliveries, {});
        QMetaObject::invokeMethod(
            this,
            [this, deliveries] {
                for (const int delivered : deliveries)
                    emit this->delivered(delivered);
            },
            Qt::QueuedConnection);
    }
    return mid;
}

void MqttLink::subscribe(const QString &topic)
{
    if (m_subscriptions.contains(topic))
        return;
    m_subscriptions.append(topic);
    if (m_connected) {
        mosquitto_subscribe(m_mosq, nullptr, topic.toUtf8().constData(), m_endpoint.qos);
        updateWriteNotifier();
    }
}

void MqttLink::attempt()
{
    teardown();
    m_lost = false;
    m_refusal.reset();
    m_lastError.clear();
    m_mosq = mosquitto_new(m_endpoint.clientId.toUtf8().constData(), true, this);
    if (!m_mosq) {
        lose(QStringLiteral("cannot make an MQTT client (out of memory, or a bad client_id)"));
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const QByteArray will = m_endpoint.statusTopic.toUtf8();
    mosquitto_will_set(m_mosq, will.constData(), static_cast<int>(qstrlen(kOfflineWord)), kOfflineWord, m_endpoint.qos,
                       true);
    if (!m_endpoint.username.isEmpty()) {
        const QByteArray user = m_endpoint.username.toUtf8();
        mosquitto_username_pw_set(m_mosq, user.constData(),
                                  m_endpoint.password ? m_endpoint.password->constData() : nullptr);
    }
    if (m_endpoint.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        if (!m_endpoint.caFile.isEmpty())
            rc = mosquitto_tls_set(m_mosq, m_endpoint.caFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr,
                                   nullptr);
        else
            rc = mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            lose(QStringLiteral("TLS: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
            return;
        }
    }
    // The client goes to the thread with nothing of the link's on it: while connecting, libmosquitto may
    // only log, and that goes to the attempt's own record.
    auto connecting = std::make_shared<Connecting>();
    mosquitto_user_data_set(m_mosq, connecting.get());
    mosquitto_log_callback_set(m_mosq, &MqttLink::onConnectingLog);
    m_connecting = connecting;
    m_connectingLimit.start(kConnectingLimit);
    try {
        std::thread([connecting, client = m_mosq, connectStep = m_connect, endpoint = m_endpoint, link = this] {
            const int rc = connectStep(client, endpoint);
            const QString text = QString::fromUtf8(mosquitto_strerror(rc));
            const std::lock_guard lock(connecting->mutex);
            if (connecting->abandoned) {
                mosquitto_destroy(client);
                return;
            }
            connecting->client = client;
            connecting->result = rc;
            connecting->resultText = text;
            // The link is alive while its attempt is not abandoned: letting go takes this lock.
            QMetaObject::invokeMethod(
                link, [link, connecting] { link->connectingDone(connecting); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error &error) {
        lose(QStringLiteral("cannot start connecting: %1").arg(QString::fromLocal8Bit(error.what())));
        return;
    }
    m_mosq = nullptr;
}

void MqttLink::connectingDone(const std::shared_ptr<Connecting> &connecting)
{
    if (connecting != m_connecting)
        return;
    m_connecting.reset();
    m_connectingLimit.stop();
    int rc = MOSQ_ERR_SUCCESS;
    QString rcText;
    {
        const std::lock_guard lock(connecting->mutex);
        m_mosq = std::exchange(connecting->client, nullptr);
        rc = connecting->result;
        rcText = connecting->resultText;
        m_lastError = connecting->lastError;
    }
    mosquitto_user_data_set(m_mosq, this);
    mosquitto_connect_callback_set(m_mosq, &MqttLink::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttLink::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttLink::onPublish);
    mosquitto_message_callback_set(m_mosq, &MqttLink::onMessage);
    mosquitto_log_callback_set(m_mosq, &MqttLink::onLog);
    if (rc == MOSQ_ERR_EAI) {
        lose(QStringLiteral("cannot look up the host name"));
        return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        lose(m_lastError.isEmpty() ? rcText : m_lastError);
        return;
    }
    m_attemptStarted = std::chrono::steady_clock::now();
    const int fd = mosquitto_socket(m_mosq);
    m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this,
            [this] { afterLoop(mosquitto_loop_read(m_mosq, 1)); });
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
            [this] { afterLoop(mosquitto_loop_write(m_mosq, 1)); });
    updateWriteNotifier();
    m_misc.start();
}

void MqttLink::letGoOfConnecting()
{
    m_connectingLimit.stop();
    const auto connecting = std::exchange(m_connecting, nullptr);
    if (!connecting)
        return;
    const std::lock_guard lock(connecting->mutex);
    connecting->abandoned = true;
    // Handed back already, its hand-over still queued: the client is the link's to end.
    if (connecting->client)
        mosquitto_destroy(std::exchange(connecting->client, nullptr));
}

void MqttLink::afterLoop(int rc)
{
    if (m_mosq && rc != MOSQ_ERR_SUCCESS && !m_lost) {
        m_lost = true;
        if (m_lastError.isEmpty())
            m_lastError = QString::fromUtf8(mosquitto_strerror(rc));
    }
    if (m_refusal) {
        lose(QStringLiteral("refused the login: %1").arg(refusalText(*m_refusal)));
        return;
    }
    if (m_lost) {
        if (m_stopping) {
            m_stopLimit.stop();
            teardown();
            emit stopped();
            return;
        }
        lose(m_connected ? QStringLiteral("connection lost (%1)").arg(m_lastError) : m_lastError);
        return;
    }
    updateWriteNotifier();
}

void MqttLink::updateWriteNotifier()
{
    if (m_writeNotifier && m_mosq)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttLink::tick()
{
    if (!m_mosq)
        return;
    if (!m_connected && std::chrono::steady_clock::now() - m_attemptStarted > kConnackLimit) {
        lose(QStringLiteral("no answer to the connection"));
        return;
    }
    afterLoop(mosquitto_loop_misc(m_mosq));
}

void MqttLink::lose(const QString &reason)
{
    const bool wasConnected = m_connected;
    teardown();
    if (wasConnected)
        emit disconnected();
    if (m_stopping)
        return;
    note(QStringLiteral("MQTT broker %1: %2; trying again in %3 s, and up to every %4 s")
             .arg(m_endpoint.url(), reason)
             .arg(m_nextDelay.count())
             .arg(kLongestRetry.count()));
    m_retry.start(m_nextDelay);
    m_nextDelay = std::min(m_nextDelay * 2, kLongestRetry);
}

void MqttLink::teardown()
{
    letGoOfConnecting();
    m_misc.stop();
    // The notifiers go before the socket they watch.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_connected = false;
    m_deferredDeliveries.clear();
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
}

void MqttLink::note(const QString &line)
{
    // The same failure again and again is one line; only a change is worth another.
    QString withoutDelay = line.left(line.indexOf(QStringLiteral("; trying again")));
    if (withoutDelay == m_lastNote)
        return;
    m_lastNote = withoutDelay;
    emit noted(line);
}

void MqttLink::onConnect(mosquitto *, void *self, int rc)
{
    auto *link = static_cast<MqttLink *>(self);
    if (rc != CONNACK_ACCEPTED) {
        link->m_refusal = rc;
        return;
    }
    link->m_connected = true;
    link->m_nextDelay = kFirstRetry;
    link->m_slowLookupSaid = false;
    link->note(
        QStringLiteral("MQTT broker %1: connected as %2").arg(link->m_endpoint.url(), link->m_endpoint.clientId));
    const QByteArray status = link->m_endpoint.statusTopic.toUtf8();
    mosquitto_publish(link->m_mosq, nullptr, status.constData(), static_cast<int>(qstrlen(kOnlineWord)), kOnlineWord,
                      link->m_endpoint.qos, true);
    for (const QString &topic : std::as_const(link->m_subscriptions))
        mosquitto_subscribe(link->m_mosq, nullptr, topic.toUtf8().constData(), link->m_endpoint.qos);
    emit link->connected();
}

void MqttLink::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *link = static_cast<MqttLink *>(self);
    link->m_lost = true;
    if (link->m_lastError.isEmpty())
        link->m_lastError =
            rc == MOSQ_ERR_SUCCESS ? QStringLiteral("disconnected") : QString::fromUtf8(mosquitto_strerror(rc));
}

void MqttLink::onPublish(mosquitto *, void *self, int mid)
{
    auto *link = static_cast<MqttLink *>(self);
    if (link->m_inPublish)
        link->m_deferredDeliveries.push_back(mid);
    else
        emit link->delivered(mid);
}

void MqttLink::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *link = static_cast<MqttLink *>(self);
    emit link->messageArrived(QString::fromUtf8(message->topic),
                              QByteArray(static_cast<const char *>(message->payload), message->payloadlen));
}

void MqttLink::onLog(mosquitto *, void *self, int level, const char *text)
{
    if (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING))
        static_cast<MqttLink *>(self)->m_lastError = QString::fromUtf8(text);
}

void MqttLink::onConnectingLog(mosquitto *, void *connecting, int level, const char *text)
{
    if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)))
        return;
    auto *state = static_cast<Connecting *>(connecting);
    const std::lock_guard lock(state->mutex);
    state->lastError = QString::fromUtf8(text);
}

} // namespace serve
