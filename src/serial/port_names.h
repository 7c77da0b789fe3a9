#pragma once

#include <QString>
#include <QStringList>

// Which device stands behind COMn. On Windows it is COMn itself. Elsewhere the environment variable
// HT4730_COM<n> names it when set (a device path, or a link to one); otherwise COMn is the n-th serial
// port the system lists, in the order of orderedPortNames. Empty when COMn stands for nothing.
QString deviceForPort(int n);

// The gateway HT4730_COM<n> names (tcp://HOST:PORT or modbus-tcp://HOST:PORT), as written; empty when it
// names none. Cheap: it does not look at the system's ports.
QString gatewayNameForPort(int n);

// What the technician sees when hovering COMn in the port list, e.g. "COM1: /dev/ttyUSB0 (FT232R USB UART)",
// followed by the device's stable name where the system has one, or "COM3: no device". A device named by
// HT4730_COM<n> through a link (a stable name, the virtual board's --link) also names what the link points at.
QString portToolTip(int n);
// The tooltips of COM1 to COMcount, from one look at the system's ports.
QStringList portToolTips(int count);

// The stable name of a device under `directory` (on Linux /dev/serial/by-id, where udev names each USB
// adapter after its maker, model and serial number): the link there that points at the device. Empty when
// there is none.
QString stableNameOf(const QString &device, const QString &directory = QStringLiteral("/dev/serial/by-id"));

// The system's port names (ttyS0, ttyUSB1, cu.usbserial-1420, ...) in the order COM1, COM2, ... take them:
// USB adapters first (ttyUSB, then ttyACM, then cu.usb*), then all others; within each group by name with
// numbers compared by value, so ttyUSB2 comes before ttyUSB10. A tty.* name whose cu.* twin is listed is
// left out: both are the same macOS device, and cu.* is the one that does not wait for carrier.
QStringList orderedPortNames(QStringList systemNames);
