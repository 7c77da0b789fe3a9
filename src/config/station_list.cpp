/*
 * Turns a written list of stations into numbers, one comma-separated item per round of a single
 * loop. Each item becomes a first and a last station, is checked, and is then spread out into the
 * result. The first fault ends the parse with its reason in `error`, and stations already
 * collected are dropped.
 */
#include "config/station_list.h"

#include <array>

namespace config {

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Plain digits only: a sign, a point or an exponent has no place in a station's number, and a '-' is the
// range's own mark. Beyond the highest station the exact value no longer matters.
std::optional<int> stationNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Digits stop counting once the value passes 250, so it never exceeds 2509 and a long
        // entry cannot overflow: "99999" stays at 999. The remaining characters are still checked.
        if (value <= kHighestStation)
            value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<std::vector<int>> parseStationList(std::string_view text, std::string &error)
{
    if (trimmed(text).empty()) {
        error = "no stations";
        return std::nullopt;
    }
    std::vector<int> stations;
    std::array<bool, kHighestStation + 1> seen{};
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = trimmed(text.substr(0, comma));
        // The first dash splits the item: "-5" leaves an empty first number and "1-2-3" leaves
        // "2-3" as the last, and both are refused.
        const std::size_t dash = item.find('-');
        const auto first = stationNumber(trimmed(item.substr(0, dash)));
        const auto last = dash == std::string_view::npos ? first : stationNumber(trimmed(item.substr(dash + 1)));
        if (!first || !last) {
            error = "'" + std::string(item) + "' is not a station or a range of stations (1-8)";
            return std::nullopt;
        }
        // These three tests together keep both ends within 1 to 250, which the indexing of `seen`
        // relies on.
        if (*first < kLowestStation || *last > kHighestStation || *first > *last) {
            error = "'" + std::string(item) + "' is not within " + std::to_string(kLowestStation) + " to " +
                    std::to_string(kHighestStation) + ", low to high";
            return std::nullopt;
        }
        for (int station = *first; station <= *last; ++station) {
            if (seen[static_cast<std::size_t>(station)]) {
                error = "station " + std::to_string(station) + " twice";
                return std::nullopt;
            }
            seen[static_cast<std::size_t>(station)] = true;
            stations.push_back(station);
        }
        if (comma == std::string_view::npos)
            break;
        // After a trailing comma the text is empty, and the next round refuses that empty item.
        text.remove_prefix(comma + 1);
    }
    return stations;
}

} // namespace config
