// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>
#include <optional>

namespace norva::counter {

// Any rate the driver can make, not only the classic termios constants (14400, 56000, 128000,
// 256000 or a custom rate): Linux takes the rate itself through termios2/BOTHER.
// Sets both directions of the line on `fd` to `bitsPerSecond`; returns 0 or the errno.
int setLineSpeed(int fd, quint32 bitsPerSecond);

// The output rate in force on `fd` (on a pseudo-terminal's master: its slave's), or nullopt.
std::optional<quint32> lineSpeed(int fd);

// Whether the rate the driver reports is the one asked: a UART that can only approach a rate
// (56000 on a 115200 base gives 57600) stays within what an asynchronous line tolerates; a
// driver that ignored the rate (and kept 9600, say) does not.
bool speedAccepted(quint32 asked, quint32 inForce);

}  // namespace norva::counter
