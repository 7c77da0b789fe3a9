#pragma once

#include "ctl/session.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

// ht4730ctl doctor: probes the line as configured, then at every rate and station, then the quality of the
// line where a board answers, and says what is wrong and what to do. It only reads: nothing is written to a
// board.
int commandDoctor(Session &session, const CommandOptions &options);

// What the doctor can find. Each has one code it prints; its help, the manual page and the README list them
// all (the doctor's test holds each list to this table).
enum class FindingCode {
    PortMissing,
    PortPermission,
    PortBusy,
    PortNotSerial,
    Port,
    GatewayUnreachable,
    GatewayClosed,
    Silent,
    Echo,
    Garbage,
    WrongRate,
    WrongStation,
    Collision,
    Noise,
    Slow,
    Exceptions,
    Ok,
};

struct FindingName {
    FindingCode code;
    std::string_view name;
};

// In the order of the codes, the order the lists give them in.
inline constexpr FindingName kFindingNames[] = {
    {FindingCode::PortMissing, "port-missing"},
    {FindingCode::PortPermission, "port-permission"},
    {FindingCode::PortBusy, "port-busy"},
    {FindingCode::PortNotSerial, "port-not-serial"},
    {FindingCode::Port, "port"},
    {FindingCode::GatewayUnreachable, "gateway-unreachable"},
    {FindingCode::GatewayClosed, "gateway-closed"},
    {FindingCode::Silent, "silent"},
    {FindingCode::Echo, "echo"},
    {FindingCode::Garbage, "garbage"},
    {FindingCode::WrongRate, "wrong-rate"},
    {FindingCode::WrongStation, "wrong-station"},
    {FindingCode::Collision, "collision"},
    {FindingCode::Noise, "noise"},
    {FindingCode::Slow, "slow"},
    {FindingCode::Exceptions, "exceptions"},
    {FindingCode::Ok, "ok"},
};

constexpr bool findingNamesInCodeOrder()
{
    for (std::size_t i = 0; i < std::size(kFindingNames); ++i)
        if (kFindingNames[i].code != static_cast<FindingCode>(i))
            return false;
    return std::size(kFindingNames) == static_cast<std::size_t>(FindingCode::Ok) + 1;
}
static_assert(findingNamesInCodeOrder(), "one row a finding, in the order of the codes");

constexpr std::string_view findingName(FindingCode code)
{
    return kFindingNames[static_cast<std::size_t>(code)].name;
}

// One thing the doctor found: its code, what it saw, what to do.
struct Finding {
    FindingCode code;
    std::string seen;
    std::string todo;
};

} // namespace ctl
