/*
 * Picks the wording by the kind of failure and then by the details that came with it, with a more
 * general sentence where a group, owner or holder is missing.
 */
#include "serial/open_failure.h"

QString describeOpenFailure(const OpenFailure &failure)
{
    switch (failure.kind) {
    case OpenFailure::Kind::None:
        return {};
    case OpenFailure::Kind::NoDevice:
        return failure.device.isEmpty() ? QStringLiteral("no such device")
                                        : QStringLiteral("no such device (%1)").arg(failure.device);
    case OpenFailure::Kind::PermissionDenied:
        // Joining a group helps only where the group may read and write the device; the group root is no
        // group to put a technician in.
        if (failure.groupMayUse && !failure.group.isEmpty() && failure.group != QLatin1String("root"))
            return QStringLiteral("permission denied (%1 belongs to the group %2). On Linux, join the group with "
                                  "\"sudo usermod -aG %2 $USER\", then log out and in again.")
                .arg(failure.device, failure.group);
        // From here on there is no group worth joining, so the text names the owner, if known.
        if (failure.owner.isEmpty())
            return QStringLiteral("permission denied (%1: only its owner may open it)").arg(failure.device);
        return QStringLiteral("permission denied (%1 belongs to %2, and only its owner may open it)")
            .arg(failure.device, failure.owner);
    case OpenFailure::Kind::Busy:
        // A stale lock file is reported only while no running holder is known. The path fills both
        // places of %1, in the finding and in the command.
        if (failure.holderPid <= 0 && !failure.staleLockFile.isEmpty())
            return QStringLiteral("locked by the stale lock file %1 of process %2, which no longer runs; remove it "
                                  "(sudo rm %1) and try again")
                .arg(failure.staleLockFile)
                .arg(failure.staleLockPid);
        // A number without a name is still shown: "in use by another program (pid 812)".
        if (failure.holderPid > 0)
            return QStringLiteral("in use by %1 (pid %2)")
                .arg(failure.holder.isEmpty() ? QStringLiteral("another program") : failure.holder)
                .arg(failure.holderPid);
        return QStringLiteral("in use by another program");
    case OpenFailure::Kind::NotSerialDevice:
        return QStringLiteral("it is not a serial device");
    case OpenFailure::Kind::Other:
        return failure.systemText;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn about a new kind left out.
    return {};
}
