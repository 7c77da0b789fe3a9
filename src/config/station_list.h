#pragma once

// A list of stations as a technician writes it: on the command line (--stations) and in the service's file.

#include "config/device_address.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// The stations a board can be given: the address change takes 1 to 250.
inline constexpr int kLowestStation = 1;
inline constexpr int kHighestStation = kHighestTargetAddress;

// What the command line says of a list it refuses, after the option and the text given.
inline constexpr std::string_view kStationListForm = "stations from 1 to 250, such as 1-250 or 5,7,20-30";

// Stations and ranges of stations separated by commas, blanks allowed around each number: "5", "1-8",
// "9, 2 - 3, 250". Whole numbers in plain digits, each range low to high, every station once, returned in
// the order written. Nothing when the text is not one, with `error` saying why.
std::optional<std::vector<int>> parseStationList(std::string_view text, std::string &error);

} // namespace config
