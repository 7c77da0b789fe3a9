// ht4730ctl provision: the production station. Boards come one after another at their factory settings;
// each gets the plan's values, its address and its rate, is read back at the new settings and leaves one row
// in the record. A board that answers at the factory settings has not been provisioned (a provisioned one has
// moved), whatever its information says: boards of a batch all report the same model and firmware. The record
// numbers the boards by their plan row and is the run's memory: a rerun goes on with the first row that has no
// PASS row, so a board that failed gets its plan again.
#include "ctl/provision.h"

#include "config/device_address.h"
#include "config/device_info.h"
#include "config/parameter_write.h"
#include "config/station_list.h"
#include "ctl/board_reads.h"
#include "ctl/input_file.h"
#include "ctl/interrupt_flag.h"
#include "ctl/line_scan.h"
#include "ctl/local_time.h"
#include "ctl/output_file.h"
#include "ctl/status_line.h"
#include "ctl/values.h"
#include "modbus/number_text.h"
#include "reading/register_decoding.h"
#include "serial/terminal.h"

#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <variant>

namespace ctl {

namespace {

constexpr int kWaitStepMs = 100; // between two probes for a board that is not there yet, or not gone yet
constexpr int kCalibrationAndLimitRows = 6;
constexpr int kSilentProbesForGone = 2; // probes in a row that draw nothing before a board counts as taken off

struct Place {
    int station = 1;
    int baud = 9600;
    bool operator==(const Place &) const = default;
};

// One board's share of the plan: what to give it. Values are register values, already checked, beside the
// numbers asked, which the read back must show.
struct PlanRow {
    std::optional<int> station;
    std::optional<int> baud;
    std::array<std::optional<std::uint16_t>, kCalibrationAndLimitRows> parameters; // parameter rows 0 to 5
    std::array<double, kCalibrationAndLimitRows> asked{};
};

// One line of CSV as the record is written: cells split at commas outside double quotes, a doubled quote
// inside them standing for one. Blanks around a cell (and the \r of a CRLF line) are dropped; inside quotes they
// stay. A device information holding a comma must not make its PASS row unreadable, or its plan row would be
// given to a second board.
std::vector<std::string> splitCsv(const std::string &line, char separator = ',')
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::vector<std::string> cells;
    std::string cell;
    bool inQuotes = false;
    bool hadQuotes = false;
    const auto finish = [&] {
        if (!hadQuotes) {
            const auto first = std::find_if_not(cell.begin(), cell.end(), blank);
            const auto last = std::find_if_not(cell.rbegin(), cell.rend(), blank).base();
            cell = first < last ? std::string(first, last) : std::string();
        }
        cells.push_back(cell);
        cell.clear();
        hadQuotes = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            if (c != '"')
                cell += c;
            else if (i + 1 < line.size() && line[i + 1] == '"')
                cell += line[++i];
            else
                inQuotes = false;
        } else if (c == '"') {
            if (std::all_of(cell.begin(), cell.end(), blank))
                cell.clear(); // the blanks before the opening quote
            inQuotes = hadQuotes = true;
        } else if (c == separator) {
            finish();
        } else if (!(hadQuotes && blank(c))) {
            cell += c;
        }
    }
    finish();
    return cells;
}

// What is wrong with a plan's header, its names made lower case; empty when nothing is.
std::string headerProblem(std::vector<std::string> &header)
{
    for (std::string &name : header)
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
    const auto known = [](const std::string &name) { return name == "station" || namedValue(name, true); };
    const auto wrong = std::find_if_not(header.begin(), header.end(), known);
    const std::string names = std::string(" (station, ") + writableNames() + ")";
    if (wrong != header.end()) {
        const std::string column = "column " + std::to_string(wrong - header.begin() + 1);
        return wrong->empty() ? column + " has no name" + names : "unknown " + column + " '" + *wrong + "'" + names;
    }
    for (auto later = header.begin(); later != header.end(); ++later) {
        const auto first = std::find(header.begin(), later, *later);
        if (first != later)
            return "column '" + *later + "' twice (columns " + std::to_string(first - header.begin() + 1) + " and " +
                   std::to_string(later - header.begin() + 1) + ")";
    }
    return {};
}

// Reads and checks the whole plan before anything is sent; the refusal names the line and the column. A plan
// saved by a spreadsheet is taken as it comes: a byte-order mark, CRLF line ends, headers in any case, and ';'
// between the cells (with a decimal comma) as a spreadsheet in a European or Chinese locale saves it.
std::optional<std::vector<PlanRow>> readPlan(const std::string &path, std::string &error,
                                             std::optional<modbus::Refusal> &refusalFound)
{
    std::string content;
    if (!readWholeFile(path, "plan", content, error))
        return std::nullopt;
    // A spreadsheet's "Unicode text" is UTF-16: every other byte is zero, and its names would print unreadable.
    if (content.rfind("\xFF\xFE", 0) == 0 || content.rfind("\xFE\xFF", 0) == 0 ||
        content.find('\0') != std::string::npos) {
        error = "plan " + path + ": the file is UTF-16 text (or holds zero bytes), not CSV; save it as \"CSV UTF-8\"";
        return std::nullopt;
    }
    std::istringstream file(content);
    std::string line;
    std::vector<std::string> header;
    char separator = ',';
    int number = 0;
    while (header.empty() && std::getline(file, line)) {
        constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
        if (++number == 1 && line.rfind(kByteOrderMark, 0) == 0)
            line.erase(0, kByteOrderMark.size());
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        separator = line.find(';') != std::string::npos && line.find(',') == std::string::npos ? ';' : ',';
        header = splitCsv(line, separator);
        // Columns past the last named one are a spreadsheet's empty ones.
        while (!header.empty() && header.back().empty())
            header.pop_back();
    }
    if (const std::string wrong = headerProblem(header); !wrong.empty()) {
        error = "plan " + path + ": " + wrong;
        return std::nullopt;
    }
    std::vector<PlanRow> rows;
    while (std::getline(file, line)) {
        ++number;
        if (line.find_first_not_of(std::string(" \t\r") + separator) == std::string::npos)
            continue;
        auto cells = splitCsv(line, separator);
        const std::string at = "plan " + path + " line " + std::to_string(number);
        // A spreadsheet may end a row with separators for columns that hold nothing.
        while (cells.size() > header.size() && cells.back().empty())
            cells.pop_back();
        if (cells.size() > header.size()) {
            error = at + ": more cells than columns";
            return std::nullopt;
        }
        if (cells.size() < header.size()) {
            error = at + ": no cell for " + header[cells.size()] + " (" + std::to_string(cells.size()) + " cells, " +
                    std::to_string(header.size()) + " columns)";
            return std::nullopt;
        }
        PlanRow row;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // An empty cell would leave the board with whatever it has, which nobody planned.
            if (cells[c].empty()) {
                error = at + " " + header[c] + ": the cell is empty; give every board a value, or leave the column out";
                return std::nullopt;
            }
            // The refusal names the cell as the plan writes it, before its decimal comma is read as a point.
            const std::string where = at + " " + header[c] + " " + cells[c];
            if (separator == ';')
                std::replace(cells[c].begin(), cells[c].end(), ',', '.');
            if (header[c] == "station") {
                const auto change = config::checkAddressChange("1", cells[c]);
                if (const auto *refusal = std::get_if<modbus::Refusal>(&change)) {
                    error = where;
                    refusalFound = *refusal;
                    return std::nullopt;
                }
                row.station = std::get<config::AddressChange>(change).target;
                continue;
            }
            const board::Register &reg = *namedValue(header[c], true);
            const int parameter = board::parameterRowOf(reg);
            const auto value = config::encodeParameter(reg, cells[c]);
            if (const auto *refusal = std::get_if<modbus::Refusal>(&value)) {
                error = where;
                refusalFound = *refusal;
                return std::nullopt;
            }
            const std::uint16_t raw = std::get<std::uint16_t>(value);
            // A value the encoding turns into another would be given to every board and pass its read back.
            const double asked = *modbus::parseNumber(cells[c]);
            if (!reading::holdsAsked(reg, asked, raw)) {
                error = where + ": the board would keep " + reading::registerText(reg, raw) +
                        ", not the value asked; nothing was sent";
                return std::nullopt;
            }
            if (parameter == board::kBaudParameterRow) {
                row.baud = raw;
            } else {
                row.parameters[static_cast<std::size_t>(parameter)] = raw;
                row.asked[static_cast<std::size_t>(parameter)] = asked;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// The columns the record is written with; a record with other columns is another run's.
std::string recordHeader()
{
    std::string header = "time,board,info,old-station,new-station,old-baud,new-baud";
    for (const board::Register &reg : board::kRegisters)
        header += "," + std::string(reg.name);
    return header + ",result,reason";
}

// A row of the record: the board (its plan row), the station it was given, and its result.
struct RecordRow {
    int board = 0;
    int newStation = 0;
    std::string result;
    std::vector<std::pair<std::string, std::string>> values; // register name, the value read back as written
};

struct RecordState {
    bool exists = false;  // holds a header
    bool ours = true;     // the header is this version's
    std::set<int> passed; // plan rows (boards) with a PASS row
    std::set<int> lost;   // boards with a LOST row: they may hold their stations
    std::vector<RecordRow> rows;
};

// The result of a row put back from the journal: the board was being given its settings when its own row
// could not be written, so it may hold them. Its station is never given again.
constexpr std::string_view kLostResult = "LOST";

RecordState readRecord(const std::string &path)
{
    RecordState state;
    std::ifstream file(path);
    std::string line;
    std::vector<std::string> header;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!state.exists) {
            if (line.empty())
                continue;
            state.exists = true;
            state.ours = line == recordHeader();
            header = splitCsv(line);
            continue;
        }
        const auto cells = splitCsv(line);
        // A row cut off by a full disk or a power cut ends before its result: it passed nothing.
        if (cells.size() != header.size() || header.size() < 5)
            continue;
        const auto board = wholeArgument(cells[1], 1, 1000000);
        const auto station = wholeArgument(cells[4], 0, config::kHighestTargetAddress);
        if (!board)
            continue;
        const std::string &result = cells[header.size() - 2];
        RecordRow row{static_cast<int>(*board), station ? static_cast<int>(*station) : 0, result, {}};
        for (std::size_t c = 0; c < header.size(); ++c)
            if (board::registerNamed(header[c]))
                row.values.emplace_back(header[c], cells[c]);
        state.rows.push_back(std::move(row));
        if (result == "PASS")
            state.passed.insert(static_cast<int>(*board));
        else if (result == kLostResult)
            state.lost.insert(static_cast<int>(*board));
    }
    return state;
}

// The journal beside the record: one line for each board, written before the board is given anything. A
// board with more lines here than rows in the record was given its settings while its row was lost (a full
// disk under the record): it may hold its new station, which must not go to another board.
struct JournalEntry {
    std::string time;
    int board = 0;
    std::string info;
    int oldStation = 0;
    int newStation = 0;
    int oldBaud = 0;
    int newBaud = 0;
};

const char *const kJournalHeader = "time,board,info,old-station,new-station,old-baud,new-baud";

std::string journalPathOf(const std::string &recordPath)
{
    return recordPath + ".journal";
}

std::vector<JournalEntry> readJournal(const std::string &path)
{
    std::vector<JournalEntry> entries;
    std::ifstream file(path);
    std::string line;
    constexpr std::size_t kCells = 7;
    while (std::getline(file, line)) {
        const auto cells = splitCsv(line);
        if (cells.size() != kCells || line.rfind(kJournalHeader, 0) == 0)
            continue;
        const auto board = wholeArgument(cells[1], 1, 1000000);
        const auto oldStation = wholeArgument(cells[3], 0, 255);
        const auto newStation = wholeArgument(cells[4], 0, 255);
        const auto oldBaud = wholeArgument(cells[5], 0, 1000000);
        const auto newBaud = wholeArgument(cells[6], 0, 1000000);
        // A line cut off by a full disk is the board that was never touched: the journal comes first.
        if (!board || !oldStation || !newStation || !oldBaud || !newBaud)
            continue;
        entries.push_back(JournalEntry{cells[0], static_cast<int>(*board), cells[2], static_cast<int>(*oldStation),
                                       static_cast<int>(*newStation), static_cast<int>(*oldBaud),
                                       static_cast<int>(*newBaud)});
    }
    return entries;
}

// A journal line's cells, which are also the first cells of the board's row in the record.
Record journalFields(const JournalEntry &entry)
{
    return {
        Field{"time", entry.time, false, {}, std::nullopt},
        Field{"board", std::to_string(entry.board), true, {}, std::nullopt},
        Field{"info", entry.info, false, {}, std::nullopt},
        Field{"old-station", std::to_string(entry.oldStation), true, {}, std::nullopt},
        Field{"new-station", std::to_string(entry.newStation), true, {}, std::nullopt},
        Field{"old-baud", std::to_string(entry.oldBaud), true, {}, std::nullopt},
        Field{"new-baud", std::to_string(entry.newBaud), true, {}, std::nullopt},
    };
}

// The journal's boards whose rows the record does not hold: for each board, its lines past its rows.
std::vector<JournalEntry> lostRows(const std::vector<JournalEntry> &journal, const RecordState &recorded)
{
    std::map<int, int> rowsOf;
    for (const RecordRow &row : recorded.rows)
        ++rowsOf[row.board];
    std::map<int, int> seen;
    std::vector<JournalEntry> lost;
    for (const JournalEntry &entry : journal)
        if (++seen[entry.board] > rowsOf[entry.board])
            lost.push_back(entry);
    return lost;
}

// What has been asked of the board in progress: after the line went away only what may not have been done is
// asked again, and a row that cannot say where the board is says what it may hold.
struct Progress {
    std::array<bool, kCalibrationAndLimitRows> written{}; // the parameter rows the board acknowledged
    bool addressAsked = false;                            // it may hold its new station
    bool baudAsked = false;                               // it may talk at its new rate
    bool lineGone = false;                                // the last step failed because the line went away
    bool moveUnknown = false; // a change of address or rate whose answer was lost, and no look found the board
};

// How the wait for a line that went away in the middle of a board ended.
enum class AfterLoss {
    Found,     // where it answers now
    GoneAgain, // the line went away again while the board was looked for
    NotFound,
    Stopped,   // Ctrl-C
    KeptGoing, // the line went away too often for one board
};

// A step's failure for the record's reason column: what failed and how, without the advice the terminal gets.
std::string failureText(const std::string &step, const Exchange &exchange, const Line &transport)
{
    return step + ": " + failureOnLine(exchange, transport);
}

class Station {
public:
    Station(Session &session, std::optional<Place> factory, std::string recordPath)
        : m_session(session), m_factory(factory), m_recordPath(std::move(recordPath)), m_status(isTerminal(stderr))
    {
    }

    bool openRecord(bool hasHeader, std::string &error)
    {
        bool cut = false;
        std::string reason;
        if (!m_record.openForAppend(m_recordPath, cut, reason)) {
            error = "cannot write the record " + m_recordPath + ": " + reason;
            return false;
        }

        if (cut)
            Session::error("warning: the last row of the record " + m_recordPath +
                           " was cut off (a full disk or a power cut); it stays as it is, and the next row starts "
                           "a line of its own");
        m_needsHeader = !hasHeader;
        return true;
    }

    // Waits for a board at the factory settings; nothing when Ctrl-C came first. Off a terminal the wait is
    // said once on stderr, so that a log or a pipe shows why nothing happens.
    std::optional<BoardReading> waitForBoard(const InterruptFlag &interrupt, int number)
    {
        const std::string waiting = "waiting for board " + std::to_string(number) +
                                    (m_factory ? " at station " + std::to_string(m_factory->station) + ", " +
                                                     std::to_string(m_factory->baud) + " baud"
                                               : std::string(" at any rate"));
        if (!m_status.shown())
            Session::error(waiting);
        bool collisionNamed = false;
        while (!interrupt.asked()) {
            m_status.show(m_away.empty() ? waiting : waiting + " · " + m_away + " is not there");
            std::optional<Place> collision;
            if (m_factory) {
                if (auto board = boardAt(*m_factory, collision))
                    return board;
            } else {
                for (int rate : kScanRates) {
                    if (auto place = addressAt(rate, collision))
                        if (auto board = boardAt(*place, collision))
                            return board;
                }
            }
            if (collision && !collisionNamed) {
                m_status.clear();
                Session::error(
                    "warning: two or more boards answer at " +
                    (collision->station > 0 ? "station " + std::to_string(collision->station) + ", " : std::string()) +
                    std::to_string(collision->baud) +
                    " baud: their answers collide; leave one board at a time on the line");
            }
            collisionNamed = collisionNamed || collision;
            pause(interrupt);
        }
        return std::nullopt;
    }

    // Waits until the board with this information no longer answers at its place (or another one does). Off a
    // terminal the wait is said once, as the wait for a board is.
    void waitUntilGone(const InterruptFlag &interrupt, int number, const Place &place, const std::string &info)
    {
        const std::string waiting = "board " + std::to_string(number) +
                                    " done: waiting for it to be taken off the line (it answers at station " +
                                    std::to_string(place.station) + ", " + std::to_string(place.baud) + " baud)";
        if (!m_status.shown())
            Session::error(waiting);
        // One answer lost on the line is no board taken off: a board that stayed at the factory settings (it
        // failed) would be taken for the next one and given its plan row.
        int silentInARow = 0;
        while (!interrupt.asked()) {
            m_status.show(waiting);
            Line transport(settingsAt(place.baud));
            std::string reason;
            if (!transport.open(reason))
                return;
            const Exchange ex = transport.exchange(modbus::deviceInfoRequest(static_cast<std::uint8_t>(place.station)));
            bool silent = !ex.ok() && (ex.answer.empty() || gatewayFoundNoBoard(ex));
            // A board without the device information is still there while it answers its registers.
            if (silent && info.empty()) {
                const Exchange read =
                    transport.exchange(modbus::fullReadRequest(static_cast<std::uint8_t>(place.station)));
                silent = !read.ok() && (read.answer.empty() || gatewayFoundNoBoard(read));
            }
            silentInARow = silent ? silentInARow + 1 : 0;
            if (silentInARow >= kSilentProbesForGone)
                return;
            if (ex.ok() && config::deviceInfoText(ex.answer).value_or(info) != info)
                return;
            pause(interrupt);
        }
    }

    // Gives the board its settings and reads it back; the record row, and where the board is now. When the line
    // goes away meanwhile, the station waits for it and goes on with this board where it is then; `stopped` when
    // Ctrl-C ended that wait.
    Record provision(const BoardReading &board, int number, const PlanRow &plan, int newStation, Place &now,
                     bool &passed, const InterruptFlag &interrupt, bool &stopped)
    {
        now = Place{board.station, board.baud};
        Progress progress;
        std::string reason;
        std::optional<BoardReading> after;
        bool lost = false; // the board may hold settings that no row will show
        // A line that goes away at every step (a gateway that drops each connection) does not hold the station
        // on one board for ever.
        constexpr int kReturnsPerBoard = 5;
        for (int returns = 0;; ++returns) {
            progress.lineGone = false;
            reason = giveAndReadBack(board, plan, newStation, now, progress, after);
            if (!progress.lineGone)
                break;
            const AfterLoss back = returns < kReturnsPerBoard
                                       ? comeBack(interrupt, board, plan, newStation, now, progress, number)
                                       : AfterLoss::KeptGoing;
            if (back == AfterLoss::Found || back == AfterLoss::GoneAgain)
                continue;
            stopped = back == AfterLoss::Stopped;
            if (stopped)
                reason = "stopped while the line was away";
            else if (back == AfterLoss::KeptGoing)
                reason += " (the line went away " + std::to_string(kReturnsPerBoard + 1) + " times)";
            else
                reason = "the line went away, and when it came back the board answered nowhere it may be";
            lost = progress.addressAsked;
            break;
        }
        passed = reason.empty();
        // A move the board may have made unseen leaves it nowhere the row could name for certain.
        lost = lost || (!passed && progress.moveUnknown);
        if (lost) {
            // Where the board is cannot be told: the row says what it may hold, and a rerun gives that station
            // to no other board.
            now = Place{newStation, progress.baudAsked ? plan.baud.value_or(now.baud) : now.baud};
            reason += "; it may hold station " + std::to_string(now.station) + " and " + std::to_string(now.baud) +
                      " baud: check it";
        }
        Record record{
            Field{"time", localTimestamp(), false, {}, std::nullopt},
            Field{"board", std::to_string(number), true, {}, std::nullopt},
            Field{"info", trimmedInfo(board.info), false, {}, std::nullopt},
            Field{"old-station", std::to_string(board.station), true, {}, std::nullopt},
            Field{"new-station", std::to_string(now.station), true, {}, std::nullopt},
            Field{"old-baud", std::to_string(board.baud), true, {}, std::nullopt},
            Field{"new-baud", std::to_string(now.baud), true, {}, std::nullopt},
        };
        const Record values = valueFields(after ? after->registers : std::vector<std::uint16_t>{}, 0);
        for (const board::Register &named : board::kRegisters) {
            std::string text;
            for (const Field &f : values)
                if (f.name == named.name)
                    text = f.value;
            record.push_back(Field{std::string(named.name), text, true, {}, std::nullopt});
        }
        const std::string result = passed ? "PASS" : lost ? std::string(kLostResult) : "FAIL";
        record.push_back(Field{"result", result, false, {}, std::nullopt});
        record.push_back(Field{"reason", reason, false, {}, std::nullopt});
        return record;
    }

    // One whole row in one write, flushed: a stop at any moment leaves the record whole.
    bool append(const Record &record, std::string &error)
    {
        std::string text = m_needsHeader ? csvHeaderOf(record) : std::string();
        text += csvRowOf(record);
        std::string reason;
        if (!m_record.append(text, reason)) {
            error = "cannot write the record " + m_recordPath + ": " + reason + "; this board's row is not in it";
            return false;
        }
        m_needsHeader = false;
        return true;
    }

    // What the board is about to be given, in the journal before anything is sent to it: when its row is
    // lost afterwards, a rerun still knows which station it may hold.
    bool journal(const JournalEntry &entry, std::string &error)
    {
        const Record line = journalFields(entry);
        const std::string path = journalPathOf(m_recordPath);
        std::string reason;
        // Made with the first board given anything, so that a run that gave nothing leaves nothing beside.
        bool cut = false;
        if (m_journal.path().empty()) {
            m_journalNeedsHeader = !std::ifstream(path).good();
            if (!m_journal.openForAppend(path, cut, reason)) {
                error = "cannot write the journal " + path + ": " + reason + "; board " + std::to_string(entry.board) +
                        " was given nothing";
                return false;
            }
        }
        std::string text = m_journalNeedsHeader ? std::string(kJournalHeader) + "\n" : std::string();
        text += csvRowOf(line);
        if (!m_journal.append(text, reason)) {
            error = "cannot write the journal " + path + ": " + reason + "; board " + std::to_string(entry.board) +
                    " was given nothing";
            return false;
        }
        m_journalNeedsHeader = false;
        return true;
    }

    // The row of a board whose own row was lost: what it was being given, and that it may hold it.
    static Record lostRow(const JournalEntry &entry)
    {
        Record record = journalFields(entry);
        for (const board::Register &reg : board::kRegisters)
            record.push_back(Field{std::string(reg.name), "", true, {}, std::nullopt});
        record.push_back(Field{"result", std::string(kLostResult), false, {}, std::nullopt});
        record.push_back(Field{"reason",
                               "its row could not be written; it may hold station " + std::to_string(entry.newStation) +
                                   " and " + std::to_string(entry.newBaud) + " baud: check it",
                               false,
                               {},
                               std::nullopt});
        return record;
    }

    void clearStatus() { m_status.clear(); }

private:
    // One try at the whole board from where it is now: the plan's steps not yet acknowledged, then the read
    // back. The reason of the first step that failed, or nothing; `progress.lineGone` when the line went away.
    std::string giveAndReadBack(const BoardReading &board, const PlanRow &plan, int newStation, Place &now,
                                Progress &progress, std::optional<BoardReading> &after)
    {
        after.reset();
        std::string reason;
        {
            Line transport(settingsAt(now.baud));
            if (!transport.open(reason)) {
                progress.lineGone = true;
                return "port: " + reason;
            }
            reason = applyPlan(transport, plan, newStation, now, progress);
            if (!reason.empty())
                return reason;
        }
        Line transport(settingsAt(now.baud));
        Exchange failed;
        if (!transport.open(reason)) {
            progress.lineGone = true;
            return "port: " + reason;
        }
        if (!(after = readWhole(transport, static_cast<std::uint8_t>(now.station), failed))) {
            progress.lineGone = failed.failure == Failure::PortLost;
            return failureText("read back at station " + std::to_string(now.station) + ", " + std::to_string(now.baud) +
                                   " baud",
                               failed, transport);
        }
        return compare(board, *after, plan, newStation);
    }

    // The line went away in the middle of the board: said once, waited for, and the board looked for where it
    // may be now (as it was, at its new station, at its new rate). Found, `now` is where it answers.
    AfterLoss comeBack(const InterruptFlag &interrupt, const BoardReading &board, const PlanRow &plan, int newStation,
                       Place &now, Progress &progress, int number)
    {
        progress.lineGone = false;
        {
            Line line(settingsAt(now.baud));
            if (!waitForLine(line, false, interrupt, m_status, "board " + std::to_string(number)))
                return AfterLoss::Stopped;
            Session::error("the line is back (" + line.name() + "); going on with board " + std::to_string(number));
        }
        if (findAgain(board, plan, newStation, now, progress))
            return AfterLoss::Found;
        return progress.lineGone ? AfterLoss::GoneAgain : AfterLoss::NotFound;
    }

    bool findAgain(const BoardReading &board, const PlanRow &plan, int newStation, Place &now, Progress &progress)
    {
        const int newBaud = plan.baud.value_or(now.baud);
        std::vector<Place> places{now};
        for (const Place &place : {Place{newStation, now.baud}, Place{now.station, newBaud}, Place{newStation, newBaud},
                                   Place{board.station, board.baud}})
            if (std::find(places.begin(), places.end(), place) == places.end())
                places.push_back(place);
        constexpr int kRounds = 2; // a board powered through the adapter may need a moment after the replug
        for (int round = 0; round < kRounds; ++round) {
            for (const Place &place : places) {
                Line transport(settingsAt(place.baud));
                std::string reason;
                Exchange failed;
                if (!transport.open(reason)) {
                    progress.lineGone = true;
                    return false;
                }
                const auto seen = readWhole(transport, static_cast<std::uint8_t>(place.station), failed, false);
                if (!seen && failed.failure == Failure::PortLost) {
                    progress.lineGone = true;
                    return false;
                }
                // Another board with another information is not this one, whatever it answers to.
                if (seen && (seen->info == board.info || board.info.empty())) {
                    now = place;
                    return true;
                }
            }
        }
        return false;
    }

    LineSettings settingsAt(int baud) const
    {
        LineSettings settings = lineAt(m_session.invocation(), baud);
        settings.retries = std::max(settings.retries, 0);
        if (m_echoTurned)
            settings.adapterEcho = !settings.adapterEcho;
        return settings;
    }

    // The board, read again when an answer is lost: a board that took everything must not fail on one answer
    // lost on the line, nor a board at the factory settings be taken without the information that tells it
    // from the next. A refusal or a line gone away is final; a board without the information costs two more
    // waits. Where nobody may be there yet (`repeatSilence` false), a register read that drew nothing is
    // not made again.
    static std::optional<BoardReading> readWhole(Line &transport, std::uint8_t station, Exchange &failed,
                                                 bool repeatSilence = true)
    {
        constexpr int kAttempts = 3;
        std::optional<BoardReading> board;
        for (int k = 0; k < kAttempts; ++k) {
            board = readBoard(transport, station, failed);
            if (board ? !board->infoMayBeLost : !repeatSilence || !answerMayBeLost(failed))
                break;
        }
        return board;
    }

    // The adapter's echo not as --echo says is no collision: it is named once, and the station goes on with
    // the echo taken as it is. True when the look is worth making again.
    bool takeEchoAsItIs(const Exchange &failed, const Line &line)
    {
        if (m_echoTurned || !echoMismatch(failed))
            return false;
        m_status.clear();
        Session::error("warning: " + describeFailure(failed, line) + "; going on as if --echo were " +
                       (line.settings().adapterEcho ? "left out" : "given"));
        m_echoTurned = true;
        return true;
    }

    // The board at the place; `collision` is set to the place when several answered at once.
    std::optional<BoardReading> boardAt(const Place &place, std::optional<Place> &collision)
    {
        Line transport(settingsAt(place.baud));
        std::string reason;
        if (!transport.open(reason)) {
            m_away = transport.name();
            return std::nullopt;
        }
        m_away.clear();
        Exchange failed;
        auto board = readWhole(transport, static_cast<std::uint8_t>(place.station), failed, false);
        if (!board && takeEchoAsItIs(failed, transport))
            return boardAt(place, collision);
        if (!board && answersCollided(failed) && !collision)
            collision = place;
        return board;
    }

    // The station of the board answering the address read at the rate; `collision` is set to the rate (station
    // 0: any) when several answered at once, since every board answers that read whatever its station.
    std::optional<Place> addressAt(int rate, std::optional<Place> &collision)
    {
        Line transport(settingsAt(rate));
        std::string reason;
        if (!transport.open(reason)) {
            m_away = transport.name();
            return std::nullopt;
        }
        m_away.clear();
        const Exchange ex = transport.exchange(modbus::addressReadRequest());
        if (takeEchoAsItIs(ex, transport))
            return addressAt(rate, collision);
        if (!ex.ok() && answersCollided(ex) && !collision)
            collision = Place{0, rate};
        const auto station =
            ex.ok() ? config::stationFromReply(ex.answer, modbus::addressReadRequest().payload) : std::nullopt;
        if (!station)
            return std::nullopt;
        return Place{*station, rate};
    }

    // The plan's values first, then the address, then the rate: each step at the settings the board has
    // then. Gives the reason of the first step that failed, or nothing. A value whose answer was lost may well
    // have been taken: the run goes on and the read back at the end judges it, as `set` does.
    std::string applyPlan(Line &transport, const PlanRow &plan, int newStation, Place &now, Progress &progress)
    {
        for (std::size_t row = 0; row < plan.parameters.size(); ++row) {
            if (!plan.parameters[row] || progress.written[row])
                continue;
            const Exchange ex = transport.exchange(modbus::parameterWriteRequest(
                static_cast<std::uint8_t>(now.station), static_cast<int>(row), *plan.parameters[row]));
            progress.written[row] = ex.ok();
            progress.lineGone = ex.failure == Failure::PortLost;
            if (!ex.ok() && !answerMayBeLost(ex))
                return failureText(std::string(board::parameterAt(static_cast<int>(row))->name), ex, transport);
        }
        if (newStation != now.station) {
            const auto change = config::checkAddressChange(std::to_string(now.station), std::to_string(newStation));
            const auto &addresses = std::get<config::AddressChange>(change);
            progress.addressAsked = true;
            const Exchange ex = transport.exchange(modbus::addressChangeRequest(addresses.present, addresses.target));
            // The board takes its new address after answering: with the answer lost it may have moved anyway.
            Exchange look;
            const bool moved =
                ex.ok() || (answerMayBeLost(ex) && answersAt(transport, static_cast<std::uint8_t>(newStation), look));
            progress.lineGone = ex.failure == Failure::PortLost || look.failure == Failure::PortLost;
            progress.moveUnknown = !moved && answerMayBeLost(ex);
            if (!moved)
                return failureText("address " + std::to_string(now.station) + " -> " + std::to_string(newStation), ex,
                                   transport);
            now.station = newStation;
        }
        if (plan.baud && *plan.baud != now.baud) {
            progress.baudAsked = true;
            const Exchange ex = transport.exchange(
                modbus::parameterWriteRequest(static_cast<std::uint8_t>(now.station), board::kBaudParameterRow,
                                              static_cast<std::uint16_t>(*plan.baud)));
            if (!ex.ok()) {
                // Lost on the way back, the answer may hide a board that talks at the new rate already.
                std::string reason;
                Exchange look;
                bool reopened = false;
                const bool moved = answerMayBeLost(ex) && (reopened = transport.changeBaud(*plan.baud, reason)) &&
                                   answersAt(transport, static_cast<std::uint8_t>(now.station), look);
                progress.lineGone = ex.failure == Failure::PortLost || (answerMayBeLost(ex) && !reopened) ||
                                    look.failure == Failure::PortLost;
                progress.moveUnknown = !moved && answerMayBeLost(ex);
                if (!moved)
                    return failureText("baud", ex, transport);
            }
            now.baud = *plan.baud;
        }
        return {};
    }

    static std::string compare(const BoardReading &before, const BoardReading &after, const PlanRow &plan, int station)
    {
        if (after.info != before.info)
            return "read back: another board answered (" + after.info + ")";
        if (after.station != station)
            return "read back: station " + std::to_string(after.station) + ", planned " + std::to_string(station);
        for (std::size_t row = 0; row < plan.parameters.size(); ++row) {
            const board::Register &reg = *board::parameterAt(static_cast<int>(row));
            if (plan.parameters[row] && !reading::holdsAsked(reg, plan.asked[row], after.registers.at(reg.number)))
                return "read back: " + std::string(reg.name) + " " +
                       reading::registerText(reg, after.registers.at(reg.number)) + ", planned " +
                       reading::registerText(reg, *plan.parameters[row]);
        }
        if (plan.baud && after.registers.at(static_cast<std::size_t>(board::kBaudGridRow)) != *plan.baud)
            return "read back: baud " +
                   std::to_string(after.registers.at(static_cast<std::size_t>(board::kBaudGridRow))) + ", planned " +
                   std::to_string(*plan.baud);
        return {};
    }

    void pause(const InterruptFlag &interrupt) const
    {
        for (int waited = 0; waited < kWaitStepMs && !interrupt.asked(); waited += 10)
            QThread::msleep(10);
    }

    Session &m_session;
    bool m_echoTurned = false; // the adapter's echo proved not as --echo says
    std::optional<Place> m_factory;
    std::string m_recordPath;
    StatusLine m_status;
    RowFile m_record;
    bool m_needsHeader = true;
    RowFile m_journal;
    bool m_journalNeedsHeader = true;
    std::string m_away; // the line as named when its device was not there at the last look for a board
};

std::optional<Place> parseFactory(const std::string &text, std::string &error)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        error = "--factory " + text + ": STATION:BAUD, such as 1:9600, or scan";
        return std::nullopt;
    }
    const auto station = wholeArgument(text.substr(0, colon), config::kLowestStation, config::kHighestStation);
    modbus::Refusal refusal{};
    const auto baud = checkedBaud(text.substr(colon + 1), refusal);
    if (!station || !baud) {
        error = "--factory " + text + ": a station from 1 to 250 and a baud of 2400, 4800, 9600, 19200 or 38400";
        return std::nullopt;
    }
    return Place{static_cast<int>(*station), *baud};
}

} // namespace

int commandProvision(Session &session, const CommandOptions &options)
{
    if (!options.positional.empty())
        return Session::usage("provision takes only options: --plan, --record, --first-station, --factory, --count");
    // The board's settings come from the factory, the plan and the numbering, never from the line options.
    if (session.invocation().stationGiven)
        return Session::usage("provision takes no --station: the board is found at --factory STATION:BAUD and gets "
                              "the plan's station or --first-station N");
    if (session.invocation().baudGiven)
        return Session::usage(
            "provision takes no --baud: the board is found at --factory STATION:BAUD and gets the plan's baud");
    const auto recordPath = options.value("--record");
    if (!recordPath || recordPath->empty())
        return Session::usage("provision needs --record RECORD.csv");
    const auto planPath = options.value("--plan");
    const auto firstText = options.value("--first-station");
    if (!planPath && !firstText)
        return Session::usage("provision needs --plan PLAN.csv, or --first-station N");

    std::vector<PlanRow> plan;
    if (planPath) {
        std::string error;
        std::optional<modbus::Refusal> refusal;
        const auto rows = readPlan(*planPath, error, refusal);
        if (!rows)
            return refusal ? Session::refuse(error, *refusal) : Session::usage(error);
        plan = *rows;
        if (plan.empty())
            return Session::usage("plan " + *planPath + " has no rows");
    }
    std::optional<long long> count;
    if (const auto text = options.value("--count")) {
        count = wholeArgument(*text, 1, config::kHighestTargetAddress);
        if (!count)
            return Session::usage("--count " + *text + ": a whole number of boards from 1 to 250");
    }
    std::optional<int> first;
    if (firstText) {
        const auto n = wholeArgument(*firstText, 1, config::kHighestTargetAddress);
        if (!n)
            return Session::usage("--first-station " + *firstText + ": a station from 1 to 250");
        first = static_cast<int>(*n);
        for (const PlanRow &row : plan)
            if (row.station)
                return Session::usage("--first-station gives the stations; the plan must not have a station column");
    } else {
        std::map<int, std::size_t> rowOfStation;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (!plan[i].station)
                return Session::usage("plan row " + std::to_string(i + 1) +
                                      " gives no station (or use --first-station)");
            const auto [taken, fresh] = rowOfStation.emplace(*plan[i].station, i);
            if (!fresh)
                return Session::usage("plan rows " + std::to_string(taken->second + 1) + " and " +
                                      std::to_string(i + 1) + " both give station " + std::to_string(*plan[i].station) +
                                      ": two boards at one address collide");
        }
    }
    // The boards of the run, numbered from 1: row k of the plan is board k's; one template row (or none) with
    // --first-station is for every board, and the run ends with --count boards or at station 250.
    const bool template_ = first && plan.size() <= 1;
    std::size_t boards = template_ ? static_cast<std::size_t>(config::kHighestTargetAddress - *first + 1) : plan.size();
    if (count && template_)
        boards = static_cast<std::size_t>(*count);
    else if (count)
        boards = std::min(boards, static_cast<std::size_t>(*count));
    if (first && *first + static_cast<long long>(boards) - 1 > config::kHighestTargetAddress)
        return Session::usage("--first-station " + std::to_string(*first) + " for " + std::to_string(boards) +
                              " boards needs stations up to " + std::to_string(*first + boards - 1) +
                              "; the highest address is 250");
    std::optional<Place> factory = Place{};
    if (const auto text = options.value("--factory"); text && *text != "scan") {
        std::string error;
        factory = parseFactory(*text, error);
        if (!factory)
            return Session::usage(error);
    } else if (text) {
        factory.reset();
    }
    RecordState recorded = readRecord(*recordPath);
    if (recorded.exists && !recorded.ours)
        return Session::usage("the record " + *recordPath +
                              " has other columns than this version writes; give a new --record");
    // The station this run gives board k; nothing past the plan.
    const auto stationOf = [&](int k) -> std::optional<int> {
        if (first)
            return *first + k - 1;
        if (k < 1 || static_cast<std::size_t>(k) > plan.size())
            return std::nullopt;
        return plan[static_cast<std::size_t>(k) - 1].station;
    };
    // The plan row of board k: its own, or the one row for every board.
    const auto planOf = [&](int k) -> const PlanRow * {
        const std::size_t index = template_ ? 0 : static_cast<std::size_t>(k) - 1;
        return k >= 1 && index < plan.size() ? &plan[index] : nullptr;
    };
    // A value this plan gives that a passed board of the record does not hold, as "temp-high 90.00, which this
    // run gives 50.00"; empty when the row agrees.
    const auto otherValue = [&](const RecordRow &row) -> std::string {
        const PlanRow *planned = row.result == "PASS" ? planOf(row.board) : nullptr;
        for (const auto &[name, recordedText] : row.values) {
            const board::Register *reg = planned ? namedValue(name, true) : nullptr;
            if (!reg)
                continue;
            const int parameter = board::parameterRowOf(*reg);
            const std::optional<std::uint16_t> raw =
                parameter == board::kBaudParameterRow
                    ? (planned->baud ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*planned->baud))
                                     : std::nullopt)
                    : planned->parameters[static_cast<std::size_t>(parameter)];
            // A row without its values (written by hand) is judged by its station alone.
            if (raw && !recordedText.empty() && reading::registerText(*reg, *raw) != recordedText)
                return std::string(name).append(" ").append(recordedText).append(", which this run gives ") +
                       reading::registerText(*reg, *raw);
        }
        return {};
    };
    // A record of another batch would make this run skip boards it never did, or give their stations twice.
    for (const RecordRow &row : recorded.rows) {
        if (row.result != "PASS" && row.result != kLostResult)
            continue;
        const auto planned = stationOf(row.board);
        const std::string value = otherValue(row);
        if (planned && *planned == row.newStation && value.empty())
            continue;
        return Session::usage(
            "the record " + *recordPath + " is of another numbering or plan: its board " + std::to_string(row.board) +
            (planned && *planned == row.newStation
                 ? " passed with " + value
                 : " was given station " + std::to_string(row.newStation) + ", which this run " +
                       (planned ? "gives board " + std::to_string(row.board) + " station " + std::to_string(*planned)
                                : std::string("has no board ") + std::to_string(row.board))) +
            "; give a new --record for this batch, or the numbering and plan the record was made with");
    }

    // The line must be there at the start; later it may come and go with the boards.
    {
        Line probe(lineAt(session.invocation(), factory ? factory->baud : kScanRates[0]));
        std::string reason;
        if (!probe.open(reason)) {
            Session::error(reason);
            return kExitBoard;
        }
    }
    Station station(session, factory, *recordPath);
    std::string error;
    if (!station.openRecord(recorded.exists, error)) {
        Session::error(error);
        return kExitBoard;
    }
    // Boards given their settings while their rows were lost go back into the record first, as what they may
    // hold: their stations are not given to another board.
    const std::vector<JournalEntry> lost = lostRows(readJournal(journalPathOf(*recordPath)), recorded);
    for (const JournalEntry &entry : lost) {
        Session::error(
            "warning: board " + std::to_string(entry.board) + " (" + entry.info + ") was being given station " +
            std::to_string(entry.newStation) + ", " + std::to_string(entry.newBaud) + " baud at " + entry.time +
            ", but its row is not in the record; it goes in as " + std::string(kLostResult) + ", and station " +
            std::to_string(entry.newStation) + " is given to no other board: check that board");
        if (!station.append(Station::lostRow(entry), error)) {
            Session::error(error + "; nothing more is done");
            return kExitBoard;
        }
        recorded.lost.insert(entry.board);
    }
    // The boards still to do, in plan order: those without a PASS row.
    std::vector<int> todo;
    for (std::size_t k = 1; k <= boards; ++k)
        if (!recorded.passed.count(static_cast<int>(k)) && !recorded.lost.count(static_cast<int>(k)))
            todo.push_back(static_cast<int>(k));
    if (!recorded.passed.empty() || !recorded.lost.empty())
        Session::error("the record holds " + std::to_string(recorded.passed.size()) + " passed boards" +
                       (recorded.lost.empty()
                            ? std::string()
                            : " and " + std::to_string(recorded.lost.size()) + " whose rows were lost") +
                       "; " +
                       (todo.empty() ? std::string("nothing is left to do")
                                     : "going on with board " + std::to_string(todo.front())));

    const InterruptFlag interrupt;
    int done = 0;
    int passedCount = 0;
    int failedCount = 0;
    bool csvHeaderShown = false;
    bool stoppedAway = false;
    for (std::size_t index = 0; index < todo.size() && !interrupt.asked(); ++index) {
        const int number = todo[index];
        const auto board = station.waitForBoard(interrupt, number);
        if (!board)
            break;
        station.clearStatus();
        const PlanRow row = plan.empty() ? PlanRow{} : plan[template_ ? 0 : static_cast<std::size_t>(number - 1)];
        const int newStation = first ? *first + number - 1 : *row.station;
        Place now;
        bool passed = false;
        const JournalEntry entry{localTimestamp(), number,      trimmedInfo(board->info),      board->station,
                                 newStation,       board->baud, row.baud.value_or(board->baud)};
        if (!station.journal(entry, error)) {
            Session::error(error);
            return kExitBoard;
        }
        bool stopped = false;
        const Record record = station.provision(*board, number, row, newStation, now, passed, interrupt, stopped);
        ++done;
        (passed ? passedCount : failedCount) += 1;
        const std::string counts = "(done " + std::to_string(done) + ", passed " + std::to_string(passedCount) +
                                   ", failed " + std::to_string(failedCount) + ")";
        // What the board was given is said first, whatever becomes of its row in the record.
        switch (session.invocation().format) {
        case Format::Text:
            session.print("board " + std::to_string(number) + "  " + board->info + "  station " +
                          std::to_string(board->station) + " -> " + std::to_string(now.station) + "  " +
                          std::to_string(board->baud) + " -> " + std::to_string(now.baud) + " baud  " +
                          record[record.size() - 2].value + (passed ? "" : " (" + record.back().value + ")") + "  " +
                          counts + "\n");
            break;
        case Format::Json:
            session.print(jsonOf(record));
            break;
        case Format::Csv:
            session.print((csvHeaderShown ? std::string() : csvHeaderOf(record)) + csvRowOf(record));
            csvHeaderShown = true;
            break;
        }
        if (!station.append(record, error)) {
            Session::error(error + "; the journal " + journalPathOf(*recordPath) +
                           " holds what the board was given, and a rerun gives station " + std::to_string(newStation) +
                           " to no other board");
            return kExitBoard;
        }
        // Ctrl-C while the line was away: the board's row is in, and the run ends before its work was done.
        stoppedAway = stopped;
        if (stopped)
            break;
        // After the plan's last board the run is over: nobody needs to wait for it to be taken off.
        if (index + 1 < todo.size())
            station.waitUntilGone(interrupt, number, now, board->info);
        station.clearStatus();
    }
    station.clearStatus();
    Session::error("provisioned " + std::to_string(done) + ": passed " + std::to_string(passedCount) + ", failed " +
                   std::to_string(failedCount) + (interrupt.asked() ? " (stopped)" : ""));
    if (stoppedAway)
        return kExitInterrupted;
    return failedCount > 0 || !lost.empty() ? kExitBoard : kExitOk;
}

} // namespace ctl
