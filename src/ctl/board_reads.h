#pragma once

// What the scan, the production station, the doctor and the calibration share: a whole board read in one go on
// a line, the look that tells whether a board answers at a station, and the record of a board as read.

#include "ctl/failure_text.h"
#include "ctl/output.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

// A board as read: the ten registers at its station, and its information.
struct BoardReading {
    int station = 0;
    int baud = 0;
    std::string info;
    // Empty when the board gave its information; otherwise why not ("refused: exception 1 (illegal function)",
    // "not answered"). A board is found by its register read; the information is extra.
    std::string infoMissing;
    std::vector<std::uint16_t> registers; // 0 to 9
    bool infoMayBeLost = false;           // the information's answer went missing on the line: asked again it may come
};

// Reads the ten registers and the information of the board at station. On failure (of the register read)
// `failed` holds the exchange that failed; a board that does not give its information is read all the same.
std::optional<BoardReading> readBoard(Line &line, std::uint8_t station, Exchange &failed);

// The ten registers of the board at station, or nothing (with the failed exchange).
std::optional<std::vector<std::uint16_t>> readRegisters(Line &line, std::uint8_t station, Exchange &failed);

// Whether the board answers at the station on the line's rate: the look that decides whether a board
// whose answer was lost has moved. Asked up to three times, with reads of 2, 3 and 4 registers, so that one
// lost answer does not make a moved board a failure and a late answer is never taken for the next look; a
// refusal is the board's answer and ends the looks. `last` holds the last look.
bool answersAt(Line &line, std::uint8_t station, Exchange &last);

// Whether a failed answer is the garble of several boards answering at once: as many bytes as an answer has
// at least (line noise makes fewer), and none of the board's own answer (intact, or its refusal), another
// station's intact answer or the adapter's echo. The scan names such a station a collision.
bool answersCollided(const Exchange &failed);
// Whether the bytes that came after an intact answer, within the time a board takes to answer, are another
// board's answer, a slower one's: as many bytes as an answer has at least.
bool anotherAnswerIn(const std::vector<std::uint8_t> &after);

// The fields of a board for the scan list and the record: rate, station, information, the values.
Record boardFields(const BoardReading &board);

} // namespace ctl
