#include "reading/reply_dispatch.h"

#include "config/device_address.h"
#include "config/device_info.h"
#include "modbus/reply_check.h"

#include <algorithm>

namespace reading {

bool ReplyEffect::changesNothing() const
{
    return !station && !deviceInfo &&
           std::none_of(values.begin(), values.end(), [](const auto &row) { return row.has_value(); });
}

ReplyEffect decodeReply(modbus::ReplyKind kind, const modbus::RequestFrame &request,
                        std::span<const std::uint8_t> reply, std::string_view startText)
{
    modbus::Payload payload{};
    std::copy_n(request.begin(), payload.size(), payload.begin());

    ReplyEffect effect;
    // The address change is answered in the board's own form or, by boards of other makes, as a standard write
    // is: its decoder judges which.
    if (kind == modbus::ReplyKind::AddressChange) {
        effect.station = config::addressFromChangeAnswer(reply, payload);
        return effect;
    }
    if (modbus::judgeReply(reply, payload).check != modbus::ReplyCheck::Intact)
        return effect;
    switch (kind) {
    case modbus::ReplyKind::Registers:
        effect.values = decodeRegisters(reply, registerRowOffset(startText));
        break;
    case modbus::ReplyKind::AddressChange: // decoded above
        break;
    case modbus::ReplyKind::StationAddress:
        effect.station = config::answeringStation(reply);
        break;
    case modbus::ReplyKind::DeviceInfo:
        effect.deviceInfo = config::deviceInfoText(reply);
        break;
    case modbus::ReplyKind::None:
        break;
    }
    return effect;
}

} // namespace reading
