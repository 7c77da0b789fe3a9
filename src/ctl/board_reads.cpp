/*
 * Reads boards over a Line and sorts out what a failed read says about the station. readBoard
 * needs the registers and treats the information text as an extra, and boardFields turns the
 * result into a record. answersCollided and anotherAnswerIn send nothing: they weigh bytes already
 * received, by the same minimum length, for signs of more than one board answering.
 */
#include "ctl/board_reads.h"

#include "config/device_info.h"
#include "ctl/values.h"
#include "reading/register_decoding.h"

namespace ctl {

namespace {

// Line noise makes fewer bytes than the shortest answer, an exception's.
bool asLongAsAnAnswer(const std::vector<std::uint8_t> &bytes)
{
    return bytes.size() >= board::kExceptionReplyLength;
}

} // namespace

std::optional<std::vector<std::uint16_t>> readRegisters(Line &line, std::uint8_t station, Exchange &failed)
{
    // The exchange is stored before it is judged, so the caller has its bytes and failure kind for
    // answersCollided.
    failed = line.exchange(modbus::fullReadRequest(station));
    if (!failed.ok())
        return std::nullopt;
    return reading::registersOf(failed.answer);
}

bool answersCollided(const Exchange &failed)
{
    switch (failed.failure) {
    case Failure::Timeout:
    case Failure::BadCrc:
    case Failure::ShortAnswer:
    case Failure::WrongFunction:
    case Failure::Mismatch:
        // The kind of failure is not enough: a timeout with no bytes is plain silence and gives
        // false, while one that holds at least an exception's length of bytes gives true.
        return asLongAsAnAnswer(failed.answer);
    // These kinds give false however many bytes came. With no default label, a compiler that warns
    // about unhandled enumerators points here when a kind is added.
    case Failure::None:
    case Failure::Exception:
    case Failure::WrongStation:
    case Failure::PortLost:
    case Failure::AdapterEcho:
    case Failure::EchoMissing:
        break;
    }
    return false;
}

bool anotherAnswerIn(const std::vector<std::uint8_t> &after)
{
    // Length is the only test; the bytes need not form a valid answer.
    return asLongAsAnAnswer(after);
}

bool answersAt(Line &line, std::uint8_t station, Exchange &last)
{
    // Each look differs from the one before, so none waits for a short read to take a late answer off the
    // line. (One register from 0 at station 250 would be the address read, which any board answers.)
    constexpr int kLooks = 3;
    for (int k = 0; k < kLooks; ++k) {
        last = line.exchange(
            modbus::readRequest(station, board::kReadHoldingRegisters, 0, static_cast<std::uint8_t>(2 + k)));
        if (last.ok())
            return true;
        // Further looks are meant for answers that may have been lost. Any other failure would not
        // be changed by asking again, so it ends the search and stays in `last`.
        if (!answerMayBeLost(last))
            break;
    }
    return false;
}

std::optional<BoardReading> readBoard(Line &line, std::uint8_t station, Exchange &failed)
{
    BoardReading board;
    board.station = station;
    board.baud = line.settings().baud;
    const auto registers = readRegisters(line, station, failed);
    if (!registers)
        return std::nullopt;
    board.registers = *registers;
    // Many Modbus boards have no function 38: they refuse it, or never answer it.
    const Exchange info = line.exchange(modbus::deviceInfoRequest(station));
    const auto text = info.ok() ? config::deviceInfoText(info.answer) : std::nullopt;
    // Kept apart from the wording below so that a caller can tell a lost answer from a settled
    // one. An intact but short answer, or a gateway's report of no board, leaves it false.
    board.infoMayBeLost = !info.ok() && answerMayBeLost(info) && !gatewayFoundNoBoard(info);
    // `text` is empty both for a failed exchange and for a short answer, so info.ok() has to be
    // asked next to tell them apart.
    if (text)
        board.info = *text;
    else if (info.ok())
        board.infoMissing = "incomplete";
    else if (info.failure == Failure::Exception && !gatewayFoundNoBoard(info))
        board.infoMissing =
            "refused: exception " + std::to_string(info.exceptionCode) + ", " + exceptionName(info.exceptionCode);
    else if (info.failure == Failure::Timeout || gatewayFoundNoBoard(info))
        board.infoMissing = "not answered";
    else
        board.infoMissing = "not read: " + failureName(info.failure);
    return board;
}

Record boardFields(const BoardReading &board)
{
    Record record{
        Field{"baud", std::to_string(board.baud), true, {}, std::nullopt},
        Field{"station", std::to_string(board.station), true, {}, std::nullopt},
        board.infoMissing.empty() ? Field{"info", board.info, false, {}, std::nullopt}
                                  : Field{"info", "(" + board.infoMissing + ")", false, {}, std::nullopt},
    };
    const Record values = valueFields(board.registers, 0);
    // Of the decoded values only these two are taken, in the order valueFields gives them; one
    // that it leaves out is simply absent from the record.
    for (const Field &field : values)
        if (field.name == "temperature" || field.name == "humidity")
            record.push_back(field);
    return record;
}

} // namespace ctl
