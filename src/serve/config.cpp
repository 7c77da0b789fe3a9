/*
 * Reads the service's configuration from TOML text and gives either a whole ServeConfig or a list
 * of problems. Reader walks the parsed tables key by key, notes each problem at its place and goes
 * on, so that one run reports as much as it can. The checks between buses come last, on what the
 * walk collected. For them the places of buses, ports and boards are kept in vectors beside the
 * configuration, in the same order. parseListenAddress depends on none of this and hands its error
 * back as text.
 */
#include "serve/config.h"

#include "modbus/board_map.h"
#include "serial/gateway_address.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QString>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace serve {

std::string ConfigProblem::text() const
{
    // A problem of the file as a whole (it cannot be read) has no place in it.
    if (line <= 0)
        return file + ": " + what;
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what;
}

void ConfigProblems::add(const toml::source_region &where, std::string what)
{
    m_problems.push_back(
        {m_file, static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), std::move(what)});
}

void ConfigProblems::unknownKey(const toml::key &key, const std::string &tableName)
{
    add(key.source(), "unknown key '" + std::string(key.str()) + "' in " + tableName);
}

void ConfigProblems::wrongType(const toml::node &node, const std::string &key, const std::string &type)
{
    add(node, key + " must be " + type);
}

namespace {

// The whole text has to be the number: from_chars skips no leading space, takes no plus sign and
// stops at the first other character, so that 80x ends before end and is refused. A value too
// large for int comes back as an error. A minus sign gets through, so the caller checks the range.
std::optional<int> wholeNumber(std::string_view text)
{
    int value = 0;
    const auto *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || text.empty())
        return std::nullopt;
    return value;
}

// An integer value within [low, high]; a problem at the value otherwise.
std::optional<int> integerIn(const toml::node &node, const std::string &key, long long low, long long high,
                             ConfigProblems &problems, const std::string &range)
{
    // Only a TOML integer passes: 8.0 or "8" is a wrong type and is not converted.
    const auto *integer = node.as_integer();
    if (!integer) {
        problems.wrongType(node, key, "a whole number");
        return std::nullopt;
    }
    const std::int64_t value = integer->get();
    if (value < low || value > high) {
        problems.add(node, key + " " + std::to_string(value) + " is out of range (" + range + ")");
        return std::nullopt;
    }
    // The range was compared in 64 bits; the cast keeps the value as long as low and high
    // themselves fit an int.
    return static_cast<int>(value);
}

std::optional<std::string> stringOf(const toml::node &node, const std::string &key, ConfigProblems &problems)
{
    const auto *text = node.as_string();
    if (!text) {
        problems.wrongType(node, key, "a string");
        return std::nullopt;
    }
    return text->get();
}

// The device or gateway a port name stands for, so that two spellings of one line are seen as one: a
// gateway by its host and port, COMn by its number, a path by the file it leads to.
std::string lineIdentity(const std::string &port)
{
    const QString name = QString::fromStdString(port);
    if (namesGateway(name)) {
        // Host names ignore case, so the host is lowered before it is compared.
        if (const auto gateway = parseGatewayAddress(name))
            return "gateway " + gateway->host.toLower().toStdString() + ":" + std::to_string(gateway->port);
        // readPort stores only gateway addresses that parse; for another caller, the name as
        // written stands for itself.
        return port;
    }
    // com3 and COM3 both give COM3.
    if (name.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive))
        return name.toUpper().toStdString();
    const QFileInfo file(name);
    // Symbolic links are followed, so a link and the device behind it count as one line. The
    // canonical path is empty when nothing exists there, and the absolute path then has to do: a
    // configuration can be checked while the adapter is unplugged.
    const QString canonical = file.canonicalFilePath();
    return (canonical.isEmpty() ? file.absoluteFilePath() : canonical).toStdString();
}

bool isBaudRate(std::int64_t baud)
{
    // The cast back to whole numbers loses nothing, since rates of this size are exact in a float.
    for (const float rate : board::kBaudRates)
        if (static_cast<std::int64_t>(rate) == baud)
            return true;
    return false;
}

// A board with the place it was written at, held until readBus has dropped repeated stations; the
// two then go their own ways, into the bus and into m_boardPlaces.
struct PlacedBoard {
    BoardConfig board;
    toml::source_region where;
};

// Good for one text: problems and places gather in the members and are not cleared, so each text
// needs a Reader of its own.
class Reader {
public:
    explicit Reader(const std::string &fileName) : m_problems(fileName) {}

    ConfigRead read(std::string_view text)
    {
        toml::table root;
        try {
            root = toml::parse(text, m_problems.file());
        } catch (const toml::parse_error &error) {
            // A syntax error leaves no table to walk, so it is the only problem reported.
            m_problems.add(error.source(), std::string(error.description()));
            return {std::nullopt, m_problems.list()};
        }
        ServeConfig config;
        readRoot(root, config);
        if (!m_problems.empty()) {
            // A table's keys come in the order of their names: the problems are put in the file's order.
            std::vector<ConfigProblem> problems = m_problems.list();
            // Line counts before column, so 9:40 comes before 12:1; problems at the same place
            // stay in the order they were found.
            std::stable_sort(problems.begin(), problems.end(), [](const ConfigProblem &a, const ConfigProblem &b) {
                return std::pair(a.line, a.column) < std::pair(b.line, b.column);
            });
            return {std::nullopt, std::move(problems)};
        }
        return {std::move(config), {}};
    }

private:
    // Sends each top-level key to its reader. An unknown key is a problem, not passed over, so
    // that a misspelled one cannot quietly leave a default in force. Since keys come by name, bus
    // before period_ms, no reader may count on another key having been read.
    void readRoot(const toml::table &root, ServeConfig &config)
    {
        for (const auto &[key, value] : root) {
            if (key == "period_ms") {
                readPeriod(value, config);
            } else if (key == "prometheus") {
                if (const auto *table = value.as_table())
                    readPrometheus(*table, config);
                else
                    m_problems.wrongType(value, "prometheus", "a table ([prometheus])");
            } else if (key == "mqtt") {
                if (const auto *table = value.as_table())
                    readMqttSection(*table, config.mqtt, m_problems);
                else
                    m_problems.wrongType(value, "mqtt", "a table ([mqtt])");
            } else if (key == "bus") {
                const auto *buses = value.as_array();
                // An empty array is no array of tables to toml++, so bus = [] is refused here as
                // well. Past this check as_table() below cannot give null.
                if (!buses || !buses->is_array_of_tables()) {
                    m_problems.wrongType(value, "bus", "tables ([[bus]])");
                    continue;
                }
                for (const auto &bus : *buses)
                    readBus(*bus.as_table(), config);
            } else {
                m_problems.unknownKey(key, "the file's top level");
            }
        }
        // Only when nothing else is wrong: a bus of the wrong type also leaves the list empty, and
        // a second message about it would mislead.
        if (config.buses.empty() && m_problems.empty())
            m_problems.add(root.source(), "no [[bus]]: nothing to serve");
        // Runs even after problems, so that repeated names and ports are reported in the same run.
        checkAcrossBuses(config);
    }

    void readPeriod(const toml::node &value, ServeConfig &config)
    {
        const auto *integer = value.as_integer();
        if (!integer) {
            m_problems.wrongType(value, "period_ms", "a whole number");
            return;
        }
        const std::int64_t ms = integer->get();
        // 0 lies outside the range but is allowed, as the period for reading back to back;
        // integerIn knows a single range and does not fit here.
        if (ms != 0 && (ms < kLowestPeriodMs || ms > kHighestPeriodMs)) {
            m_problems.add(value, "period_ms " + std::to_string(ms) + " is out of range (0, or " +
                                      std::to_string(kLowestPeriodMs) + " to " + std::to_string(kHighestPeriodMs) +
                                      ")");
            return;
        }
        config.periodMs = static_cast<int>(ms);
    }

    void readPrometheus(const toml::table &table, ServeConfig &config)
    {
        ListenAddress address;
        for (const auto &[key, value] : table) {
            if (key != "listen") {
                m_problems.unknownKey(key, "[prometheus]");
                continue;
            }
            const auto text = stringOf(value, "listen", m_problems);
            if (!text)
                continue;
            std::string error;
            if (const auto parsed = parseListenAddress(*text, error))
                address = *parsed;
            else
                m_problems.add(value, "listen '" + *text + "': " + error);
        }
        // Set even without a listen key: the table alone is enough, and the address is then
        // ListenAddress's default.
        config.prometheus = address;
    }

    // Reads one [[bus]] in two steps: the keys first, with the boards gathered aside, then what
    // needs them all, such as missing keys, repeated stations and default names. The bus is added
    // even when it has problems, so that the later checks see it.
    void readBus(const toml::table &table, ServeConfig &config)
    {
        BusConfig bus;
        // The first bus is bus1, the second bus2; named buses and those with problems are counted
        // too.
        bus.name = "bus" + std::to_string(config.buses.size() + 1);
        // Stands in as the port's place until a port key is read, so that m_portPlaces gets an
        // entry for a bus without one.
        m_lastPortPlace = table.source();
        std::vector<PlacedBoard> boards;
        bool portGiven = false;
        for (const auto &[key, value] : table) {
            if (key == "name") {
                if (const auto name = stringOf(value, "name", m_problems)) {
                    if (name->empty())
                        m_problems.add(value, "name must not be empty");
                    else
                        bus.name = *name;
                }
            } else if (key == "port") {
                // Noted before the value is looked at, or a port of the wrong type would also be
                // reported as missing.
                portGiven = true;
                if (const auto port = stringOf(value, "port", m_problems))
                    readPort(value, *port, bus);
            } else if (key == "baud") {
                const auto *integer = value.as_integer();
                if (!integer)
                    m_problems.wrongType(value, "baud", "a whole number");
                else if (!isBaudRate(integer->get()))
                    m_problems.add(value, "baud " + std::to_string(integer->get()) +
                                              " is not a rate of the board (2400, 4800, 9600, 19200, 38400)");
                else
                    bus.baud = static_cast<int>(integer->get());
            } else if (key == "echo") {
                if (const auto *flag = value.as_boolean())
                    bus.echo = flag->get();
                else
                    m_problems.wrongType(value, "echo", "true or false");
            } else if (key == "timeout_ms") {
                bus.timeoutMs = integerIn(value, "timeout_ms", 1, 600000, m_problems, "1 to 600000");
            } else if (key == "boards") {
                readBoards(value, boards);
            } else if (key == "stations") {
                readStations(value, boards);
            } else {
                m_problems.unknownKey(key, "[[bus]]");
            }
        }
        if (!portGiven)
            m_problems.add(table.source(), "[[bus]] without a port");
        // The keys are asked for as well, since a list whose entries were all refused is empty too
        // and has its problems noted already.
        if (boards.empty() && table.get("boards") == nullptr && table.get("stations") == nullptr)
            m_problems.add(table.source(), "[[bus]] without boards or stations");
        std::set<int> stations;
        for (PlacedBoard &placed : boards) {
            // The set spans both keys: a board at station 2 together with stations = "1,2,3" is a
            // repeat. The boards key is read first, so the board keeps the station and the problem
            // points at the stations value.
            if (!stations.insert(placed.board.station).second) {
                m_problems.add(placed.where,
                               "station " + std::to_string(placed.board.station) + " twice on bus '" + bus.name + "'");
                continue;
            }
            // Has to wait for the end of the keys, because boards is read before name. Station 4
            // on bus 'hall' becomes hall-4.
            if (placed.board.name.empty())
                placed.board.name = bus.name + "-" + std::to_string(placed.board.station);
            bus.boards.push_back(placed.board);
            // Pushed together with the board, and only for boards that are kept; checkAcrossBuses
            // counts along both.
            m_boardPlaces.push_back(placed.where);
        }
        m_busPlaces.push_back(table.source());
        m_portPlaces.push_back(m_lastPortPlace);
        config.buses.push_back(std::move(bus));
    }

    void readPort(const toml::node &value, const std::string &port, BusConfig &bus)
    {
        m_lastPortPlace = value.source();
        if (port.empty()) {
            m_problems.add(value, "port must not be empty");
            return;
        }
        const QString name = QString::fromStdString(port);
        // A gateway's address is checked for its form. A serial port's name is taken as it stands;
        // whether the device is there shows when the line is opened.
        if (namesGateway(name)) {
            QString error;
            if (!parseGatewayAddress(name, &error)) {
                m_problems.add(value, "port '" + port + "': " + error.toStdString());
                return;
            }
        }
        // After a problem the port stays empty, and checkAcrossBuses passes over such a bus.
        bus.port = port;
    }

    std::optional<int> station(const toml::node &value)
    {
        return integerIn(value, "station", kLowestStation, kHighestStation, m_problems,
                         std::to_string(kLowestStation) + " to " + std::to_string(kHighestStation));
    }

    void readBoards(const toml::node &value, std::vector<PlacedBoard> &boards)
    {
        const auto *array = value.as_array();
        if (!array) {
            m_problems.wrongType(value, "boards", "an array of tables ({ station = 1, name = \"...\" })");
            return;
        }
        for (const auto &element : *array) {
            const auto *table = element.as_table();
            if (!table) {
                m_problems.wrongType(element, "each of boards", "a table ({ station = 1, name = \"...\" })");
                continue;
            }
            PlacedBoard placed{{}, element.source()};
            bool stationGiven = false;
            // Falls with the first problem, but the loop goes on so that the other keys are
            // checked too; the board is kept only if nothing was wrong with it.
            bool good = true;
            for (const auto &[key, field] : *table) {
                if (key == "station") {
                    stationGiven = true;
                    const auto number = station(field);
                    good = good && number.has_value();
                    // The 0 only fills the field: good is false by then and the board is dropped.
                    placed.board.station = number.value_or(0);
                } else if (key == "name") {
                    const auto name = stringOf(field, "name", m_problems);
                    if (name && name->empty())
                        m_problems.add(field, "name must not be empty");
                    // An empty name is refused, while a missing one is fine: it leaves the field
                    // empty and readBus makes up a name.
                    good = good && name && !name->empty();
                    placed.board.name = name.value_or("");
                } else {
                    m_problems.unknownKey(key, "a board");
                    good = false;
                }
            }
            if (!stationGiven)
                m_problems.add(element, "a board without a station");
            if (good && stationGiven)
                boards.push_back(placed);
        }
    }

    void readStations(const toml::node &value, std::vector<PlacedBoard> &boards)
    {
        if (const auto *text = value.as_string()) {
            std::string error;
            const auto list = parseStationList(text->get(), error);
            if (!list) {
                m_problems.add(value, "stations '" + text->get() + "': " + error);
                return;
            }
            // "1,3,5" gives three boards without names, all placed at the string, so a later
            // problem with one of them points there.
            for (const int number : *list)
                boards.push_back({{number, {}}, value.source()});
            return;
        }
        if (const auto *array = value.as_array()) {
            // Here each station has a place of its own, and a bad one does not keep the others
            // out.
            for (const auto &element : *array)
                if (const auto number = station(element))
                    boards.push_back({{*number, {}}, element.source()});
            return;
        }
        m_problems.wrongType(value, "stations", "a string (\"1-8\", \"1,3,5\") or an array of stations");
    }

    // Looks for names and lines used twice over the whole file. emplace keeps the first entry, so
    // the problem is put at the later one and can name the bus that came first.
    void checkAcrossBuses(const ServeConfig &config)
    {
        std::map<std::string, std::size_t> busNames;
        std::map<std::string, std::size_t> lines;
        std::map<std::string, std::string> boardNames;
        std::size_t boardAt = 0;
        for (std::size_t i = 0; i < config.buses.size(); ++i) {
            const BusConfig &bus = config.buses[i];
            if (const auto [at, fresh] = busNames.emplace(bus.name, i); !fresh)
                m_problems.add(m_busPlaces[i], "bus name '" + bus.name + "' twice");
            if (!bus.port.empty()) {
                const std::string line = lineIdentity(bus.port);
                if (const auto [at, fresh] = lines.emplace(line, i); !fresh)
                    m_problems.add(m_portPlaces[i], "port '" + bus.port + "' is the line of bus '" +
                                                        config.buses[at->second].name + "' already");
            }
            for (const BoardConfig &board : bus.boards) {
                // Counts on across the buses without a restart: with 2 boards on the first bus,
                // the second bus's first board is at index 2. It has to advance for each board,
                // repeated name or not.
                const toml::source_region &where = m_boardPlaces[boardAt++];
                if (const auto [at, fresh] = boardNames.emplace(board.name, bus.name); !fresh)
                    m_problems.add(where, "board name '" + board.name + "' twice (also on bus '" + at->second + "')");
            }
        }
    }

    ConfigProblems m_problems;
    // Bus places and port places share their index with config.buses.
    std::vector<toml::source_region> m_busPlaces;
    std::vector<toml::source_region> m_portPlaces;
    // One run over the boards of all buses, in the order they were added.
    std::vector<toml::source_region> m_boardPlaces;
    // Carries the port's place from readPort to readBus for the bus being read.
    toml::source_region m_lastPortPlace;
};

} // namespace

// Splits HOST:PORT and checks both halves; [::1]:9730 gives the host ::1 and the port 9730. On
// failure error is set and nothing is returned, on success error is left alone.
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string &error)
{
    ListenAddress address;
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        // The length is tested before the character after the bracket is read, so "[::1]" alone is
        // refused without a look past its end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "an IPv6 address goes in brackets before the port ([::1]:9730)";
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            error = "no port (HOST:PORT)";
            return std::nullopt;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The split was at the last colon; another one before it means a bare IPv6 address, whose
        // last group cannot be told from a port.
        if (host.find(':') != std::string_view::npos) {
            error = "an IPv6 address goes in brackets ([::1]:9730)";
            return std::nullopt;
        }
    }
    const auto number = wholeNumber(port);
    // Port 0 is let through; to a listening socket it means a free port of the system's choice.
    if (!number || *number < 0 || *number > 65535) {
        error = "the port must be a whole number from 0 to 65535";
        return std::nullopt;
    }
    address.port = *number;
    // QHostAddress reads numeric addresses and looks up no names, so this one name is translated
    // by hand, to IPv4 loopback.
    if (host == "localhost") {
        address.host = "127.0.0.1";
        return address;
    }
    QHostAddress parsed;
    if (!parsed.setAddress(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())))) {
        error = "'" + std::string(host) + "' is not an IP address";
        return std::nullopt;
    }
    // Kept as written: parsed serves only as the check.
    address.host = std::string(host);
    return address;
}

ConfigRead readConfigText(std::string_view text, const std::string &fileName)
{
    return Reader(fileName).read(text);
}

ConfigRead readConfigFile(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        ConfigRead refused;
        refused.problems.push_back({path, 0, 0, "cannot read the file: " + file.errorString().toStdString()});
        return refused;
    }
    const QByteArray text = file.readAll();
    // The view points into text, which lives until the call has returned.
    return readConfigText(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), path);
}

} // namespace serve
