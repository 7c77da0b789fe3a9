#pragma once

#include <QString>

// Why the last opening of a port failed, as far as the system tells: what a technician needs to put it
// right (plug the adapter in, join the device's group, close the other program).
struct OpenFailure {
    enum class Kind {
        None,             // the last opening succeeded, or none was tried
        NoDevice,         // COMn stands for no device, or its device is not there
        PermissionDenied, // this user may not open the device
        Busy,             // another program (or another opening in this one) holds the device
        NotSerialDevice,  // the path is a FIFO, a regular file or a folder: no line to set up or talk on
        Other,            // anything else; systemText has the system's own words
    };
    Kind kind = Kind::None;
    QString device; // the device tried; empty when COMn stands for nothing
    QString group;  // PermissionDenied: the group the device node belongs to
    QString holder; // Busy: the program that holds the device, where the system shows it
    qint64 holderPid = 0;
    QString systemText;       // Other: the system's description of the error
    QString owner;            // PermissionDenied: the user the device node belongs to
    bool groupMayUse = false; // PermissionDenied: the node's group may read and write it
    // Busy with no holder: the lock file that keeps the device, left behind by a process that no longer runs
    // (and that this user may not remove), with that process's number.
    QString staleLockFile;
    qint64 staleLockPid = 0;
};

// The reason in a few words: "no such device (/dev/ttyUSB0)", "permission denied (...)" with the way to get
// the permission on Linux where the device's group may use it, "in use by minicom (pid 812)", a lock file
// of a process that has gone, or the system's own text. Empty for Kind::None.
QString describeOpenFailure(const OpenFailure &failure);
