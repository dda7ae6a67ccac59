// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

namespace norva::counter {

// The machine's serial ports: the data of every value of the machine key
// HARDWARE\DEVICEMAP\SERIALCOMM when the registry holds that key (virtual ports such as the
// simulated counter are declared there), else the kernel's serial devices; sorted without
// regard to case in the locale's text order, so COM10 comes before COM2. Throws EComPort
// "Registry error" when the key exists but cannot be read.
QStringList enumComPorts();

// The sort order of the list.
void sortPortNames(QStringList& names);

inline constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

}  // namespace norva::counter
