#include "ctl/commands.h"

#include "config/device_address.h"
#include "config/device_info.h"
#include "config/parameter_write.h"
#include "ctl/board_reads.h"
#include "ctl/calibrate.h"
#include "ctl/doctor.h"
#include "ctl/help.h"
#include "ctl/log.h"
#include "ctl/monitor.h"
#include "ctl/provision.h"
#include "ctl/scan.h"
#include "ctl/serve_command.h"
#include "ctl/session.h"
#include "ctl/values.h"
#include "modbus/hex_text.h"
#include "modbus/number_text.h"
#include "reading/read_request.h"
#include "reading/register_decoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <variant>

namespace ctl {

namespace {

template <typename T> const modbus::Refusal *refusalOf(const std::variant<T, modbus::Refusal> &checked)
{
    return std::get_if<modbus::Refusal>(&checked);
}

// Refuses the input when the board's check failed, and otherwise opens the line; gives the exit code when
// the command must end here.
template <typename T>
std::optional<int> checkThenOpen(Session &session, const std::variant<T, modbus::Refusal> &checked,
                                 const std::string &what)
{
    if (const auto *refusal = refusalOf(checked))
        return Session::refuse(what, *refusal);
    return session.openLine();
}

std::string stationOption(const Session &session)
{
    return "--station " + session.invocation().station;
}

Field numberField(const std::string &name, long long value)
{
    return Field{name, std::to_string(value), true, {}, std::nullopt};
}

Field boolField(const std::string &name, bool value)
{
    return Field{name, value ? "true" : "false", true, {}, std::nullopt};
}

int commandRead(Session &session, const CommandOptions &options)
{
    if (!options.positional.empty())
        return Session::usage("read takes no arguments; get NAME reads one value");
    const auto request = reading::checkFullRead(session.invocation().station);
    if (const auto ended = checkThenOpen(session, request, stationOption(session)))
        return *ended;
    Exchange exchange;
    if (!session.exchange(std::get<modbus::Request>(request), exchange))
        return kExitBoard;
    Record record{numberField("station", exchange.answer[0])};
    const Record values = valueFields(reading::registersOf(exchange.answer), 0);
    record.insert(record.end(), values.begin(), values.end());
    session.printRecord(record);
    return kExitOk;
}

int commandGet(Session &session, const CommandOptions &options)
{
    if (options.positional.size() != 1)
        return Session::usage("get takes one name: " + allNames());
    const board::Register *value = namedValue(options.positional[0], false);
    if (!value)
        return Session::usage("no value is named '" + options.positional[0] + "'; the names are " + allNames());
    const auto request = reading::checkFullRead(session.invocation().station);
    if (const auto ended = checkThenOpen(session, request, stationOption(session)))
        return *ended;
    Exchange exchange;
    if (!session.exchange(std::get<modbus::Request>(request), exchange))
        return kExitBoard;
    const auto registers = reading::registersOf(exchange.answer);
    session.printRecord(valueFields({registers.at(value->number)}, value->number));
    return kExitOk;
}

struct WriteOutcome {
    bool answered = false;   // the value could be read back
    bool took = false;       // the board keeps the register value written
    bool answerLost = false; // the write's answer went missing, yet the read back shows the board took it
    std::string lostAs;      // what became of that answer: "was lost", "had a bad CRC", ...
    std::uint16_t readBack = 0;
    std::string failure; // why nothing could be read back, as the line error names it
};

// Writes one parameter row and reads its register back from the same station. When the write's answer is
// lost the read back still decides: the board may well have taken the value (and, for the baud, moved).
WriteOutcome writeAndReadBack(Session &session, std::uint8_t station, const board::Register &value, std::uint16_t raw)
{
    WriteOutcome outcome;
    const Exchange write =
        session.line().exchange(modbus::parameterWriteRequest(station, board::parameterRowOf(value), raw));
    if (!write.ok() && !answerMayBeLost(write)) {
        outcome.failure = describeFailure(write, session.line());
        return outcome;
    }
    // An answer not understood for the adapter's echo: the write went out and may have taken; the read back
    // on the line opened again with the echo as it is decides.
    if (echoMismatch(write) && session.takeEchoAsItIs(write))
        Session::error("the write of " + std::string(value.name) + " was sent and may have taken: reading it back");
    const modbus::Request readBack = modbus::fullReadRequest(station);
    const int oldBaud = session.line().settings().baud;
    // The board answers a new baud rate at the old one and talks at the new one from then on; with the answer
    // lost it may be at either.
    std::vector<int> rates{oldBaud};
    if (board::parameterRowOf(value) == board::kBaudParameterRow && raw != oldBaud)
        rates = write.ok() ? std::vector<int>{raw} : std::vector<int>{raw, oldBaud};
    // Where a baud board is decides what the result is: a read whose answer is lost is made again before the
    // board is looked for at the other rate, or a move would be reported as a failure.
    const int attempts = board::parameterRowOf(value) == board::kBaudParameterRow ? 3 : 1;
    Exchange read;
    for (const int rate : rates) {
        std::string reason;
        if (rate != session.line().settings().baud && !session.line().changeBaud(rate, reason)) {
            outcome.failure = reason;
            return outcome;
        }
        // On an adapter whose echo is not as --echo says, the write's answer and its echo pass for each other
        // (they are the same bytes), and the read back shows it: the line is turned and the read made again,
        // past what is still on its way.
        constexpr int kAfterTurningEcho = 3;
        for (int k = 0, tries = attempts; k < tries; ++k) {
            read = session.line().exchange(readBack);
            const bool writeAgain = write.ok() && !read.ok() && read.answer.size() >= write.request.size() &&
                                    std::equal(write.request.begin(), write.request.end(), read.answer.begin());
            if ((echoMismatch(read) && session.takeEchoAsItIs(read)) ||
                (writeAgain && session.turnEcho("the read back began with the write's own bytes once more: the "
                                                "adapter echoes each request: use --echo"))) {
                tries = k + 1 + kAfterTurningEcho;
                continue;
            }
            if (read.ok() || !answerMayBeLost(read))
                break;
        }
        if (read.ok())
            break;
    }
    if (!read.ok()) {
        outcome.failure = describeFailure(write.ok() ? read : write, session.line());
        // Where a board whose baud was written answers now is what the technician must know next.
        if (rates.size() > 1)
            outcome.failure += "; the board answers at neither " + std::to_string(raw) + " nor " +
                               std::to_string(oldBaud) + " baud: the write was sent and may have taken";
        else if (board::parameterRowOf(value) == board::kBaudParameterRow && raw != oldBaud)
            outcome.failure += "; the board took " + std::to_string(raw) + " baud (it answered the write at " +
                               std::to_string(oldBaud) + ") and does not answer at it";
        return outcome;
    }
    outcome.answered = true;
    outcome.readBack = reading::registersOf(read.answer).at(value.number);
    outcome.took = outcome.readBack == raw;
    if (!write.ok() && !outcome.took) {
        // The read back shows the write never arrived: the write's own failure is the news.
        outcome.answered = false;
        outcome.failure = describeFailure(write, session.line());
    }
    outcome.answerLost = !write.ok() && outcome.took;
    outcome.lostAs = whatBecameOfTheAnswer(write);
    return outcome;
}

// Whether the value read back is the value asked, to the board's resolution: the one rule of every command
// that writes. The encoding may turn an asked value into another one (a negative limit, one beyond 327.68).
bool readsAsAsked(const board::Register &value, const std::string &asked, std::uint16_t readBack)
{
    const auto number = modbus::parseNumber(asked);
    return number && reading::holdsAsked(value, *number, readBack);
}

int commandSet(Session &session, const CommandOptions &options)
{
    if (options.positional.size() != 2)
        return Session::usage("set takes a name and a value; the names are " + writableNames());
    const board::Register *value = namedValue(options.positional[0], true);
    if (!value)
        return Session::usage("'" + options.positional[0] + "' cannot be set; the names are " + writableNames());
    const auto station = config::stationFromText(session.invocation().station);
    if (const auto *refusal = refusalOf(station))
        return Session::refuse("--station " + session.invocation().station, *refusal);
    const std::string &asked = options.positional[1];
    const auto raw = config::encodeParameter(*value, asked);
    if (const auto *refusal = refusalOf(raw))
        return Session::refuse(std::string(value->name) + " " + asked, *refusal);
    if (const auto failed = session.openLine())
        return *failed;
    const auto written = std::get<std::uint16_t>(raw);
    const WriteOutcome outcome = writeAndReadBack(session, std::get<std::uint8_t>(station), *value, written);
    if (!outcome.answered) {
        Session::error(outcome.failure);
        return kExitBoard;
    }
    const std::string name(value->name);
    if (outcome.answerLost)
        Session::error("warning: the answer to the write of " + name +
                       (session.echoTurned() ? " was not understood (the adapter's echo is not as --echo says)"
                                             : " " + outcome.lostAs) +
                       ", but the board reads back the value written");
    const bool asAsked = readsAsAsked(*value, asked, outcome.readBack);
    const bool askedIsNumber = modbus::parseNumber(asked).has_value();
    session.printRecord({Field{"name", name, false, {}, std::nullopt},
                         Field{"asked", asked, askedIsNumber, std::string(value->unit), std::nullopt},
                         valueField(*value, written, "written"), valueField(*value, outcome.readBack, "read-back"),
                         boolField("took", asAsked)});
    if (!asAsked && !outcome.took) {
        Session::error(name + " did not take: written " + reading::registerText(*value, written) +
                       ", the board keeps " + reading::registerText(*value, outcome.readBack));
        return kExitBoard;
    }
    if (!asAsked) {
        Session::error(name + " " + asked + ": the board keeps " + reading::registerText(*value, outcome.readBack) +
                       ", not the value asked; its register cannot hold " + asked);
        return kExitBoard;
    }
    return kExitOk;
}

int commandDefaults(Session &session, const CommandOptions &options)
{
    if (!options.positional.empty())
        return Session::usage("defaults takes no arguments");
    const auto station = config::stationFromText(session.invocation().station);
    if (const auto ended = checkThenOpen(session, station, stationOption(session)))
        return *ended;
    // Every one of the seven is tried, whatever happened to the one before: the technician learns which
    // of them the board now has and which not.
    Record record;
    std::vector<std::string> failed;
    std::vector<std::string> taken;
    for (int row = 0; row < board::kParameterRows; ++row) {
        const board::Register &value = *board::parameterAt(row);
        const std::string name(value.name);
        const auto raw = std::get<std::uint16_t>(config::encodeParameter(value, value.factoryDefault));
        const WriteOutcome outcome = writeAndReadBack(session, std::get<std::uint8_t>(station), value, raw);
        if (!outcome.answered) {
            Session::error(name + ": " + outcome.failure);
            failed.push_back(name);
            record.push_back(Field{name, "", true, std::string(value.unit), std::nullopt});
            continue;
        }
        record.push_back(valueField(value, outcome.readBack, name));
        if (readsAsAsked(value, std::string(value.factoryDefault), outcome.readBack)) {
            taken.push_back(name);
        } else {
            failed.push_back(name);
            Session::error(name + " did not take: written " + reading::registerText(value, raw) + ", the board keeps " +
                           reading::registerText(value, outcome.readBack));
        }
    }
    record.push_back(boolField("took", failed.empty()));
    session.printRecord(record);
    if (failed.empty())
        return kExitOk;
    const auto joined = [](const std::vector<std::string> &names) {
        std::string text;
        for (const std::string &name : names)
            text += (text.empty() ? "" : ", ") + name;
        return text.empty() ? std::string("none") : text;
    };
    Session::error("defaults: failed " + joined(failed) + "; written and read back " + joined(taken));
    return kExitBoard;
}

// A read that only the board at that station answers. (One register from 0 at station 250 is the address read,
// which every board answers.)
modbus::Request presenceRead(std::uint8_t station)
{
    return modbus::readRequest(station, board::kReadHoldingRegisters, 0, 2);
}

// What answers at the station. The adapter's echo is no board: the line is taken as it is and asked again.
Exchange presenceAt(Session &session, std::uint8_t station)
{
    Exchange probe = session.line().exchange(presenceRead(station));
    if (echoMismatch(probe) && session.takeEchoAsItIs(probe))
        return session.line().exchange(presenceRead(station));
    return probe;
}

// Whether any board answers there: an intact answer, a refusal or the garble of several at once.
bool anyBoardIn(const Exchange &probe)
{
    if (gatewayFoundNoBoard(probe) || echoMismatch(probe))
        return false;
    return probe.ok() || probe.failure == Failure::Exception || answersCollided(probe);
}

// What came after an intact answer, in the same piece or while the line was listened to for a board's
// turnaround: another board's answer where several answer.
std::vector<std::uint8_t> whatCameAfter(Session &session, const Exchange &answered)
{
    std::vector<std::uint8_t> after = answered.pastTheAnswer;
    const std::vector<std::uint8_t> later = session.line().letLineFallSilent();
    after.insert(after.end(), later.begin(), later.end());
    return after;
}

int commandAddress(Session &session, const CommandOptions &options)
{
    const auto &args = options.positional;
    if (args.empty()) {
        if (const auto failed = session.openLine())
            return *failed;
        // Every board answers the address read whatever its station: on a bus their answers collide, or a
        // slower board's follows the first.
        const auto severalAnswered = [](const std::string &how) {
            Session::error("several boards answered the address read: " + how +
                           "; every board answers it, whatever its station, so it is for a line with one board: "
                           "use `ht4730ctl scan` to list the boards on this one");
            return kExitBoard;
        };
        const Exchange exchange = session.line().exchange(modbus::addressReadRequest());
        if (answersCollided(exchange))
            return severalAnswered("their answers collided (" + failureOnLine(exchange, session.line()) + ")");
        if (!exchange.ok()) {
            Session::error(describeFailure(exchange, session.line()));
            return kExitBoard;
        }
        if (const auto after = whatCameAfter(session, exchange); anotherAnswerIn(after))
            return severalAnswered("another answer came after the first (" + modbus::receivedText(after).substr(1) +
                                   ")");
        const auto station = config::stationFromReply(exchange.answer, modbus::addressReadRequest().payload);
        if (!station) {
            Session::error("the board answered with station 0, which is no board's address");
            return kExitBoard;
        }
        session.printRecord({numberField("address", *station)});
        return kExitOk;
    }
    if (args.size() != 2 || args[0] != "set")
        return Session::usage("address takes no arguments, or \"set NEW\"");
    // A fraction is refused as --station refuses one, where the window rounds it its own way; anything else the
    // window's check names.
    if (const auto number = modbus::parseNumber(args[1]); number && std::floor(*number) != *number)
        return Session::usage("address set takes a whole number from 1 to 250, not '" + args[1] + "'");
    const auto change = config::checkAddressChange(session.invocation().station, args[1]);
    if (const auto *refusal = refusalOf(change))
        return Session::refuse("address set " + args[1] + " at --station " + session.invocation().station, *refusal);
    const auto addresses = std::get<config::AddressChange>(change);
    if (const auto failed = session.openLine())
        return *failed;
    // Several boards at the station would all take the new address, and could no more be told apart there.
    const Exchange present = presenceAt(session, addresses.present);
    const auto after = present.ok() ? whatCameAfter(session, present) : std::vector<std::uint8_t>{};
    if (answersCollided(present) || anotherAnswerIn(after)) {
        Session::error("several boards answer at station " + std::to_string(addresses.present) + ": " +
                       (anotherAnswerIn(after)
                            ? "another answer came after the first (" + modbus::receivedText(after).substr(1) + ")"
                            : "their answers collided (" + failureOnLine(present, session.line()) + ")") +
                       "; the change would give them all station " + std::to_string(addresses.target) +
                       ", so nothing was changed: use `ht4730ctl scan` to list them, and change one with it alone "
                       "on the line");
        return kExitBoard;
    }
    // A board already at the new address would share it with this one, and neither could be told apart.
    if (addresses.target != addresses.present && anyBoardIn(presenceAt(session, addresses.target))) {
        Session::error("station " + std::to_string(addresses.target) +
                       " is taken: a board answers there; two boards at one address collide, so nothing was "
                       "changed (try: ht4730ctl scan)");
        return kExitBoard;
    }
    const Exchange changed = session.line().exchange(modbus::addressChangeRequest(addresses.present, addresses.target));
    if (!changed.ok() && !answerMayBeLost(changed)) {
        Session::error(describeFailure(changed, session.line()));
        return kExitBoard;
    }
    // With --echo on an adapter that does not echo, the board's own answer came where the echo was awaited:
    // the change went out and may have taken.
    if (changed.failure == Failure::EchoMissing && session.takeEchoAsItIs(changed))
        Session::error("the address change was sent and may have taken: looking for the board at " +
                       std::to_string(addresses.target));
    // The board takes the new address after its answer: whether or not that answer arrived, where the board
    // answers now is the result. An adapter's echo shows in the look as well.
    Exchange confirmed;
    bool found = answersAt(session.line(), addresses.target, confirmed);
    const bool echoTurned = !found && echoMismatch(confirmed) && session.takeEchoAsItIs(confirmed);
    if (echoTurned)
        found = answersAt(session.line(), addresses.target, confirmed);
    if (!found) {
        if (!changed.ok())
            Session::error(describeFailure(changed, session.line()) + "; the board does not answer at " +
                           std::to_string(addresses.target) + " either");
        else
            Session::error("the board did not answer at its new address " + std::to_string(addresses.target) + ": " +
                           describeFailure(confirmed, session.line()));
        return kExitBoard;
    }
    // Boards of other makes answer the change as a standard write does, with the request's own bytes (the new
    // address in byte 5); that looks like an adapter's echo until the board answers at the new address on a
    // line whose echo is as the settings say.
    const bool standardEcho = changed.failure == Failure::AdapterEcho && !echoTurned;
    const bool notUnderstood = echoMismatch(changed) && !standardEcho;
    if (!changed.ok() && !standardEcho && !notUnderstood)
        Session::error("warning: the answer to the address change " + whatBecameOfTheAnswer(changed) +
                       ", but the board answers at " + std::to_string(addresses.target));
    const auto reported = changed.ok()   ? config::addressFromChangeReply(changed.answer)
                          : standardEcho ? config::addressFromStandardEcho(changed.answer)
                                         : std::nullopt;
    Record record{numberField("previous", addresses.present), numberField("address", addresses.target)};
    record.push_back(reported ? numberField("reported", *reported) : Field{"reported", "", true, {}, std::nullopt});
    record.push_back(boolField("confirmed", true));
    record.push_back(Field{"answer",
                           changed.ok()    ? "board"
                           : standardEcho  ? "standard-echo"
                           : notUnderstood ? "not-understood"
                                           : "lost",
                           false,
                           {},
                           std::nullopt});
    session.printRecord(record);
    return kExitOk;
}

int commandInfo(Session &session, const CommandOptions &options)
{
    if (!options.positional.empty())
        return Session::usage("info takes no arguments");
    const auto station = config::stationFromText(session.invocation().station);
    if (const auto ended = checkThenOpen(session, station, stationOption(session)))
        return *ended;
    Exchange exchange;
    if (!session.exchange(modbus::deviceInfoRequest(std::get<std::uint8_t>(station)), exchange))
        return kExitBoard;
    const auto text = config::deviceInfoText(exchange.answer);
    if (!text) {
        Session::error("the device information is incomplete");
        return kExitBoard;
    }
    // The board pads its text with blanks: no format shows them, as the text form's lines never did.
    session.printRecord(
        {numberField("station", exchange.answer[0]), Field{"info", trimmedInfo(*text), false, {}, std::nullopt}});
    return kExitOk;
}

std::string formatName(Format format)
{
    switch (format) {
    case Format::Json:
        return "json";
    case Format::Csv:
        return "csv";
    case Format::Text:
        break;
    }
    return "text";
}

// The plot is painted by the helper program ht4730ctl-plot, so that no other command loads the GUI libraries:
// it gets the same arguments, its output and exit code are the command's.
int commandPlotByHelper(Session &session, const CommandOptions &)
{
    const QString here = QCoreApplication::applicationDirPath();
    const QString helper = QStandardPaths::findExecutable(
        QStringLiteral("ht4730ctl-plot"), {here, QDir(here).filePath(QStringLiteral(HT4730_HELPER_DIR_FROM_BIN))});
    if (helper.isEmpty()) {
        Session::error("the plot helper ht4730ctl-plot is not installed beside ht4730ctl");
        return kExitUsage;
    }
    QStringList arguments{QStringLiteral("--format"), QString::fromStdString(formatName(session.invocation().format)),
                          QStringLiteral("plot")};
    for (const std::string &argument : session.invocation().arguments)
        arguments << QString::fromStdString(argument);
    QProcess plot;
    plot.setProcessChannelMode(QProcess::ForwardedChannels);
    plot.setInputChannelMode(QProcess::ForwardedInputChannel);
    plot.start(helper, arguments);
    if (!plot.waitForStarted(-1) || !plot.waitForFinished(-1) || plot.exitStatus() != QProcess::NormalExit) {
        Session::error("the plot helper " + helper.toStdString() + " failed");
        return kExitUsage;
    }
    return plot.exitCode();
}

struct CommandEntry {
    std::string_view name;
    std::vector<std::string> options;
    int (*run)(Session &, const CommandOptions &);
};

const std::vector<CommandEntry> &commandTable()
{
    static const std::vector<CommandEntry> table = {
        {"read", {}, commandRead},
        {"get", {}, commandGet},
        {"set", {}, commandSet},
        {"defaults", {}, commandDefaults},
        {"address", {}, commandAddress},
        {"info", {}, commandInfo},
        {"log", {"--period", "--count", "--output", "--append", "--reconnect", "--stations"}, commandLog},
        {"plot", {"--output", "--size"}, commandPlotByHelper},
        {"scan", {"--bauds", "--stations", "--all"}, commandScan},
        {"provision", {"--plan", "--record", "--first-station", "--factory", "--count"}, commandProvision},
        {"calibrate", {"--reference", "--samples"}, commandCalibrate},
        {"monitor", {"--baud", "--count"}, commandMonitor},
        {"doctor", {"--stations", "--samples"}, commandDoctor},
        {"serve", {"--config", "--check"}, commandServe},
    };
    return table;
}

} // namespace

int runCommand(const Invocation &invocation)
{
    if (invocation.version)
        return Session(invocation).print("ht4730ctl " HT4730_VERSION "\n") ? kExitOk : kExitBoard;
    if (invocation.noCommand && !invocation.help) {
        // Nothing to do is a usage error: a script that lost its command must not read help as a result.
        std::fputs(helpText({}).c_str(), stderr);
        return kExitUsage;
    }
    if (invocation.help && invocation.command.empty()) {
        return Session(invocation).print(helpText({})) ? kExitOk : kExitBoard;
    }
    for (const CommandEntry &entry : commandTable()) {
        if (entry.name != invocation.command)
            continue;
        std::string error;
        const auto options = parseCommandOptions(invocation.arguments, entry.options, error);
        if (!options) {
            if (error.rfind("unknown option --", 0) == 0)
                error += " (the line options --port, --baud, --station, --echo, --timeout, --retries and --format go "
                         "before the command)";
            return Session::usage(invocation.command + ": " + error);
        }
        Session session(invocation);
        if (options->help || invocation.help)
            return session.print(helpText(invocation.command)) ? kExitOk : kExitBoard;
        const int code = entry.run(session, *options);
        return session.outputFailed() ? kExitBoard : code;
    }
    return Session::usage("unknown command '" + invocation.command + "'");
}

} // namespace ctl
