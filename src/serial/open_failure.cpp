#include "serial/open_failure.h"

QString describeOpenFailure(const OpenFailure &failure)
{
    switch (failure.kind) {
    case OpenFailure::Kind::None:
        return {};
    case OpenFailure::Kind::NoDevice:
        return failure.device.isEmpty() ? QStringLiteral("no such device")
                                        : QStringLiteral("no such device (%1)").arg(failure.device);
    case OpenFailure::Kind::PermissionDenied: {
        const QString group = failure.group.isEmpty() ? QStringLiteral("dialout") : failure.group;
        return QStringLiteral("permission denied (%1 belongs to the group %2). On Linux, join the group with "
                              "\"sudo usermod -aG %2 $USER\", then log out and in again.")
            .arg(failure.device, group);
    }
    case OpenFailure::Kind::Busy:
        if (failure.holderPid > 0)
            return QStringLiteral("in use by %1 (pid %2)")
                .arg(failure.holder.isEmpty() ? QStringLiteral("another program") : failure.holder)
                .arg(failure.holderPid);
        return QStringLiteral("in use by another program");
    case OpenFailure::Kind::Other:
        return failure.systemText;
    }
    return {};
}
