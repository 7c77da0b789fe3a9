#pragma once

// The output formats of every command: one record of named fields, written as aligned text for people, as
// one JSON object, or as CSV with a header. Commands build records; nothing else prints results.

#include "ctl/options.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

struct Field {
    std::string name;
    std::string value;                // as the board's decoders show it ("23.45", "9600", "HT4730K-V21")
    bool numeric = true;              // a number in JSON ("true"/"false" a truth value); otherwise a string. A numeric
                                      // field without a value (one that failed) is null in JSON, "-" in text.
    std::string unit;                 // shown in text only
    std::optional<std::uint16_t> raw; // the register behind the value, in text and JSON
};

using Record = std::vector<Field>;

// Aligned "name  value unit  raw" lines.
std::string textOf(const Record &record);
// One JSON object: each field by name, and "raw" with the registers of the fields that have one.
std::string jsonOf(const Record &record);
// The CSV header line and one row; a value holding a comma, quote or line break is quoted.
std::string csvHeaderOf(const Record &record);
std::string csvRowOf(const Record &record);

// The whole output of a one-shot command in the chosen format (the CSV header and its row).
std::string render(const Record &record, Format format);
// Several records in one output: text blocks one after another, a JSON array, or CSV under one header.
std::string renderList(const std::vector<Record> &records, Format format);

// The text without the blanks a board pads its device information with, for JSON and CSV.
std::string trimmedInfo(const std::string &info);

// The JSON of a record, and any JSON value as one line: every JSON output goes through Qt's writer.
QJsonObject jsonObjectOf(const Record &record);
std::string jsonLine(const QJsonValue &value);

} // namespace ctl
