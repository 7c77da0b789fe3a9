#include "ctl/output.h"

#include <algorithm>
#include <cstdio>

namespace ctl {

namespace {

// Columns are lined up by characters, not bytes: units and device texts may be UTF-8.
std::size_t displayWidth(const std::string &text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(const std::string &text, std::size_t width, bool right)
{
    const std::size_t have = displayWidth(text);
    const std::string pad(width > have ? width - have : 0, ' ');
    return right ? pad + text : text + pad;
}

std::string csvCell(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

std::string trimmedInfo(const std::string &info)
{
    const auto last = info.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : info.substr(0, last + 1);
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string textOf(const Record &record)
{
    std::size_t nameWidth = 0;
    std::size_t valueWidth = 0;
    std::size_t unitWidth = 0;
    for (const Field &field : record) {
        nameWidth = std::max(nameWidth, displayWidth(field.name));
        valueWidth = std::max(valueWidth, displayWidth(field.value));
        unitWidth = std::max(unitWidth, displayWidth(field.unit));
    }
    std::string out;
    for (const Field &field : record) {
        std::string line = padded(field.name, nameWidth, false) + "  " + padded(field.value, valueWidth, field.numeric);
        if (unitWidth > 0 || field.raw)
            line += " " + padded(field.unit, unitWidth, false);
        if (field.raw) {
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

std::string jsonOf(const Record &record)
{
    std::string out = "{";
    std::string raw;
    for (const Field &field : record) {
        if (out.size() > 1)
            out += ", ";
        out += jsonString(field.name) + ": " + (field.numeric ? field.value : jsonString(field.value));
        if (field.raw) {
            if (!raw.empty())
                raw += ", ";
            raw += jsonString(field.name) + ": " + std::to_string(*field.raw);
        }
    }
    if (!raw.empty())
        out += ", \"raw\": {" + raw + "}";
    return out + "}\n";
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
    case Format::Json:
        text = "[";
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::string object = jsonOf(records[i]);
            while (!object.empty() && object.back() == '\n')
                object.pop_back();
            text += (i ? ",\n " : "") + object;
        }
        return text + "]\n";
    case Format::Csv:
        if (records.empty())
            return text;
        text = csvHeaderOf(records.front());
        for (const Record &record : records)
            text += csvRowOf(record);
        return text;
    case Format::Text:
        for (std::size_t i = 0; i < records.size(); ++i)
            text += (i ? "\n" : "") + textOf(records[i]);
        return text;
    }
    return text;
}

} // namespace ctl
