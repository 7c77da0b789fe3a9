/*
 * Turns records into aligned text, JSON or CSV strings, printing nothing itself. render takes one
 * record and renderList several; both pick the format and hand each record to the same per-format
 * builders, so a record looks alike in either. Text goes through the padding helpers, CSV through
 * the quoting of cells, and JSON through a Qt object that is written out last. No state is kept
 * between calls, and units appear in text alone.
 */
#include "ctl/output.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>

namespace ctl {

namespace {

// Columns are lined up by characters, not bytes: units and device texts may be UTF-8.
std::size_t displayWidth(const std::string &text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "°C" is three bytes but
    // counts as 2.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(const std::string &text, std::size_t width, bool right)
{
    const std::size_t have = displayWidth(text);
    // The widths are unsigned: without the comparison, a text wider than its column would wrap
    // round to a huge pad.
    const std::string pad(width > have ? width - have : 0, ' ');
    return right ? pad + text : text + pad;
}

std::string csvCell(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside a quoted cell is doubled, so a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// A numeric field's text as a JSON number (so "+5", ".5" and "05" become 5, 0.5 and 5), a truth value or null;
// any other field as a string.
QJsonValue jsonValueOf(const Field &field)
{
    if (!field.numeric)
        return QString::fromStdString(field.value);
    if (field.value.empty())
        return QJsonValue::Null;
    if (field.value == "true" || field.value == "false")
        return field.value == "true";
    bool isNumber = false;
    const double number = QString::fromStdString(field.value).toDouble(&isNumber);
    // A numeric field whose text does not parse keeps that text as a string, so it is not lost as
    // null or 0.
    return isNumber ? QJsonValue(number) : QJsonValue(QString::fromStdString(field.value));
}

// A field's value as a person reads it: a value that is missing is a dash.
std::string shownValue(const Field &field)
{
    return field.numeric && field.value.empty() ? std::string("-") : field.value;
}

} // namespace

std::string trimmedInfo(const std::string &info)
{
    const auto last = info.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : info.substr(0, last + 1);
}

std::string textOf(const Record &record)
{
    // Two passes: the widths must be known for the whole record before its first line can be
    // padded. Values are measured as shown, so the dash of a missing one counts too.
    std::size_t nameWidth = 0;
    std::size_t valueWidth = 0;
    std::size_t unitWidth = 0;
    for (const Field &field : record) {
        nameWidth = std::max(nameWidth, displayWidth(field.name));
        valueWidth = std::max(valueWidth, displayWidth(shownValue(field)));
        unitWidth = std::max(unitWidth, displayWidth(field.unit));
    }
    std::string out;
    for (const Field &field : record) {
        std::string line =
            padded(field.name, nameWidth, false) + "  " + padded(shownValue(field), valueWidth, field.numeric);
        // A register needs the unit column even on a line without a unit; otherwise the registers
        // would not line up.
        if (unitWidth > 0 || field.raw)
            line += " " + padded(field.unit, unitWidth, false);
        if (field.raw) {
            // Two blanks, "0x" and four digits take 8 characters and the terminator, as a 16-bit
            // register never needs more digits.
            char raw[16];
            std::snprintf(raw, sizeof raw, "  0x%04X", static_cast<unsigned>(*field.raw));
            line += raw;
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + '\n';
    }
    return out;
}

QJsonObject jsonObjectOf(const Record &record)
{
    QJsonObject object;
    QJsonObject raw;
    for (const Field &field : record) {
        const QString name = QString::fromStdString(field.name);
        object.insert(name, jsonValueOf(field));
        if (field.raw)
            raw.insert(name, *field.raw);
    }
    // Inserted after the fields, so a field that was itself named "raw" would be replaced by this
    // object.
    if (!raw.isEmpty())
        object.insert(QStringLiteral("raw"), raw);
    return object;
}

std::string jsonLine(const QJsonValue &value)
{
    // Expects an array or an object: toObject() gives an empty object for anything else, which
    // would print as {}.
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return document.toJson(QJsonDocument::Compact).toStdString() + '\n';
}

std::string jsonOf(const Record &record)
{
    return jsonLine(jsonObjectOf(record));
}

std::string csvHeaderOf(const Record &record)
{
    std::string out;
    for (const Field &field : record)
        out += (out.empty() ? "" : ",") + csvCell(field.name);
    return out + '\n';
}

std::string csvRowOf(const Record &record)
{
    std::string out;
    // A flag, not a test of whether out is empty, because the first value may be missing: an empty
    // value and then 5 must give ",5".
    bool first = true;
    for (const Field &field : record) {
        out += (first ? "" : ",") + csvCell(field.value);
        first = false;
    }
    return out + '\n';
}

std::string render(const Record &record, Format format)
{
    switch (format) {
    case Format::Json:
        return jsonOf(record);
    case Format::Csv:
        return csvHeaderOf(record) + csvRowOf(record);
    case Format::Text:
        break;
    }
    return textOf(record);
}

std::string renderList(const std::vector<Record> &records, Format format)
{
    std::string text;
    switch (format) {
    case Format::Json: {
        QJsonArray list;
        for (const Record &record : records)
            list.append(jsonObjectOf(record));
        return jsonLine(list);
    }
    case Format::Csv:
        // Without records there is no field list to take a header from, so the output is empty,
        // whereas JSON gives [].
        if (records.empty())
            return text;
        // The first record names the columns for all rows, so every record must hold the same
        // fields in the same order.
        text = csvHeaderOf(records.front());
        for (const Record &record : records)
            text += csvRowOf(record);
        return text;
    case Format::Text:
        // Each block already ends its last line, so the extra line break leaves one blank line
        // between records.
        for (std::size_t i = 0; i < records.size(); ++i)
            text += (i ? "\n" : "") + textOf(records[i]);
        return text;
    }
    return text;
}

} // namespace ctl
