// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

namespace norva::counter {

// Where udev keeps a name per serial adapter that stays the same from one plug to the next
// (built from the adapter's vendor, model and serial number), as a link to today's device.
inline constexpr const char* kSerialByIdDir = "/dev/serial/by-id";

// kSerialByIdDir, or the folder set at start-up (NORVA_SERIAL_BY_ID: tests stand a temporary
// folder in).
QString serialByIdDir();
// Empty: kSerialByIdDir again.
void setSerialByIdDir(const QString& dir);

struct StableName {
  QString path;    // the link, e.g. /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0
  QString device;  // the device it points to now, e.g. /dev/ttyUSB1
};

// The links of `dir` that lead to an existing file, sorted by name.
QList<StableName> stablePortNames(const QString& dir = serialByIdDir());

// The device a port name stands for at this moment: a link of `dir` gives the file it leads to
// now; any other name (and a dangling link, whose open then fails as for a missing device) is
// returned unchanged.
QString resolvePortName(const QString& name, const QString& dir = serialByIdDir());

}  // namespace norva::counter
