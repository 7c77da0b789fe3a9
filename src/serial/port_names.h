#pragma once

#include <QString>
#include <QStringList>

// Which device stands behind COMn. On Windows it is COMn itself. Elsewhere the environment variable
// HT4730_COM<n> names it when set (a device path, or a link to one); otherwise COMn is the n-th serial
// port the system lists, in the order of orderedPortNames. Empty when COMn stands for nothing.
QString deviceForPort(int n);

// What the technician sees when hovering COMn in the port list, e.g. "COM1: /dev/ttyUSB0 (FT232R USB UART)"
// or "COM3: no device".
QString portToolTip(int n);
// The tooltips of COM1 to COMcount, from one look at the system's ports.
QStringList portToolTips(int count);

// The system's port names (ttyS0, ttyUSB1, cu.usbserial-1420, ...) in the order COM1, COM2, ... take them:
// USB adapters first (ttyUSB, then ttyACM, then cu.usb*), then all others; within each group by name with
// numbers compared by value, so ttyUSB2 comes before ttyUSB10. A tty.* name whose cu.* twin is listed is
// left out: both are the same macOS device, and cu.* is the one that does not wait for carrier.
QStringList orderedPortNames(QStringList systemNames);
