/*
 * Turns the store's signals into MQTT messages: a reading or a change of up or down is matched by
 * name to its entry in m_boards, made into a payload and put in the outbox, which sends it through
 * the link. The link reports connections and deliveries back to the outbox, and these release what
 * waits there. start() fills the outbox before it starts the link, while stop() cuts off the store
 * first and then lets the outbox drain. The entries in m_boards remember what was last published
 * and under which topics, which decides what is sent next and what is cleared later.
 */
#include "serve/mqtt_publisher.h"

#include "serve/mqtt_messages.h"

#include <algorithm>

namespace serve {

namespace {

constexpr std::uint64_t kParametersEvery = 10;
constexpr std::chrono::milliseconds kDrainLimit{2000};

} // namespace

// m_link is built from m_config after the argument was moved into it, so m_config has to stay
// declared before m_link.
MqttPublisher::MqttPublisher(MqttConfig config, const BoardStore &store, MqttConnect connectStep, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_store(store), m_link(m_config.endpoint, std::move(connectStep)),
      m_outbox([this](const QString &topic, const QByteArray &payload) { return m_link.publish(topic, payload); })
{
    connect(&m_link, &MqttLink::noted, this, &MqttPublisher::noted);
    connect(&m_link, &MqttLink::connected, this, [this] { m_outbox.connected(); });
    connect(&m_link, &MqttLink::disconnected, this, [this] { m_outbox.disconnected(); });
    connect(&m_link, &MqttLink::delivered, this, [this](int mid) {
        // The outbox goes first: it may send a payload that replaced the delivered one, and the
        // counts below must include that message.
        m_outbox.delivered(mid);
        if (m_stopping && m_drainLimit.isActive() && m_outbox.unsent() == 0 && m_outbox.inFlight() == 0) {
            m_drainLimit.stop();
            m_link.stop();
        }
    });
    m_drainLimit.setSingleShot(true);
    connect(&m_drainLimit, &QTimer::timeout, this, [this] { m_link.stop(); });
    connect(&m_link, &MqttLink::stopped, this, &MqttPublisher::stopped);
    connect(&m_link, &MqttLink::messageArrived, this, [this](const QString &topic, const QByteArray &payload) {
        // Home Assistant (re)started: it may have come up against a broker that lost the discovery configs.
        if (m_config.discovery && topic == discoveryBirthTopic(*m_config.discovery) && payload == kOnlineWord)
            for (auto &[name, board] : m_boards)
                putDiscovery(name, board);
    });
    connect(&m_store, &BoardStore::boardsReset, this, &MqttPublisher::takeBoards);
    connect(&m_store, &BoardStore::readingTaken, this, &MqttPublisher::takeReading);
    connect(&m_store, &BoardStore::upChanged, this, &MqttPublisher::takeUpChange);
    if (m_config.discovery)
        m_link.subscribe(discoveryBirthTopic(*m_config.discovery));
}

void MqttPublisher::start()
{
    takeBoards();
    m_link.start();
}

// Ends in one of three ways: at once when nothing can or need be sent, at the last delivery, or at
// kDrainLimit. Each of them stops the link, whose stopped signal is passed on as this object's
// own.
void MqttPublisher::stop()
{
    // What is still on its way (the withdrawal of a prefix, say) goes out first, for a bounded time.
    m_stopping = true;
    // No more readings: a stopping publisher only sends what it already holds.
    disconnect(&m_store, nullptr, this, nullptr);
    // Nobody reads the boards after this: each one up is said down, its values withdrawn, so that none stays on
    // the broker as if current. A withdrawn prefix keeps nothing at all.
    if (!m_withdrawn)
        for (const BoardState &state : m_store.boards())
            if (state.up) {
                // A changed copy takes the usual path for a board going down; the store itself is
                // left as it is.
                BoardState down = state;
                down.up = false;
                takeUpChange(down);
            }
    if (!m_link.isConnected() || (m_outbox.unsent() == 0 && m_outbox.inFlight() == 0)) {
        m_link.stop();
        return;
    }
    m_drainLimit.start(kDrainLimit);
}

void MqttPublisher::withdraw()
{
    // Keeps a later stop() from putting down states, which would fill the topics cleared here
    // again.
    m_withdrawn = true;
    disconnect(&m_store, nullptr, this, nullptr);
    for (auto &[name, board] : m_boards)
        for (const QString &topic : board.topics)
            m_outbox.put(topic, QByteArray());
}

void MqttPublisher::setDeviceInfo(const std::string &boardName, const std::string &info)
{
    const auto found = m_boards.find(boardName);
    // An info not yet set equals no text, not even an empty one, so the first text is always
    // taken.
    if (found == m_boards.end() || found->second.info == info)
        return;
    found->second.info = info;
    putDiscovery(found->first, found->second);
}

void MqttPublisher::takeBoards()
{
    std::map<std::string, Board> boards;
    for (const BoardState &state : m_store.boards()) {
        Board board;
        board.bus = state.bus;
        board.station = state.station;
        // Only the information text is carried over. The counter and the last published values
        // start afresh, so the first reading after a reset is published whatever its values.
        if (const auto kept = m_boards.find(state.name); kept != m_boards.end())
            board.info = kept->second.info;
        boards.emplace(state.name, std::move(board));
    }
    // A board no longer configured leaves nothing behind on the broker.
    for (auto &[name, board] : m_boards)
        if (!boards.count(name))
            for (const QString &topic : board.topics)
                m_outbox.put(topic, QByteArray());
    // Has to come before the loop below, because takeUpChange() and takeReading() look the boards
    // up in m_boards.
    m_boards = std::move(boards);
    for (const BoardState &state : m_store.boards()) {
        Board &board = m_boards[state.name];
        putDiscovery(state.name, board);
        takeUpChange(state);
        if (state.up && state.lastGood)
            takeReading(state);
    }
}

void MqttPublisher::takeReading(const BoardState &state)
{
    const auto found = m_boards.find(state.name);
    if (found == m_boards.end() || !state.lastGood)
        return;
    Board &board = found->second;
    if (state.information && state.information != board.info) {
        board.info = state.information;
        putDiscovery(state.name, board);
    }
    Reading reading = *state.lastGood;
    const bool parametersChanged =
        reading.parameters && (!board.lastParameters || *reading.parameters != *board.lastParameters);
    // The count before the increment decides, so readings 0, 10 and 20 keep their parameters and 1
    // to 9 lose them unless they changed. The increment stands first in the condition so that it
    // runs for each reading, published or not.
    if (board.readings++ % kParametersEvery != 0 && !parametersChanged)
        reading.parameters.reset();
    if (!worthPublishing(board, reading))
        return;
    put(board, stateTopic(m_config.topic, state.name), stateMessage(reading, localIsoTime(reading.takenAt)));
    board.lastPublished = reading;
    // A reading sent without parameters leaves the old ones here, so the next comparison is still
    // with the last ones published.
    if (reading.parameters)
        board.lastParameters = reading.parameters;
    board.publishedAt = std::chrono::steady_clock::now();
}

bool MqttPublisher::worthPublishing(const Board &board, const Reading &reading) const
{
    if (m_config.publish == PublishMode::EveryReading || !board.lastPublished)
        return true;
    const Reading &last = *board.lastPublished;
    if (reading.temperatureC != last.temperatureC || reading.humidityPercent != last.humidityPercent ||
        reading.alarm != last.alarm)
        return true;
    if (reading.parameters) // the tenth reading, or the limits or calibrations changed
        return true;
    // Counted from the last publish, not the last reading, and on the steady clock, so setting the
    // system time neither hurries nor delays it.
    return std::chrono::steady_clock::now() - board.publishedAt >= m_config.heartbeat;
}

void MqttPublisher::takeUpChange(const BoardState &state)
{
    const auto found = m_boards.find(state.name);
    if (found == m_boards.end())
        return;
    Board &board = found->second;
    if (!state.up) {
        // The values go before the word, so that no subscriber sees the board offline with fresh-looking values.
        std::optional<QString> lastGood;
        if (state.lastGood)
            lastGood = localIsoTime(state.lastGood->takenAt);
        put(board, stateTopic(m_config.topic, state.name), downStateMessage(lastGood));
        // The broker now holds nulls. If the board went down at 23.45 and comes back at 23.45, the
        // reading must still count as new, or the nulls would stay.
        board.lastPublished.reset();
    }
    put(board, availabilityTopic(m_config.topic, state.name), QByteArray(state.up ? kOnlineWord : kOfflineWord));
}

void MqttPublisher::putDiscovery(const std::string &name, Board &board)
{
    if (!m_config.discovery)
        return;
    for (MqttMessage &message :
         discoveryMessages(*m_config.discovery, m_config.topic, {name, board.bus, board.station, board.info}))
        put(board, message.topic, std::move(message.payload));
}

void MqttPublisher::put(Board &board, const QString &topic, QByteArray payload)
{
    // withdraw() and takeBoards() clear just the topics listed here, so a board's messages have to
    // go through this method to be removable. The search keeps repeated readings from growing the
    // list.
    if (std::find(board.topics.begin(), board.topics.end(), topic) == board.topics.end())
        board.topics.push_back(topic);
    m_outbox.put(topic, std::move(payload));
}

} // namespace serve
