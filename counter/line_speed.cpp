// SPDX-License-Identifier: GPL-3.0-or-later
// Kept apart from the termios code: the kernel's termios2 header cannot share a translation unit
// with the C library's <termios.h>.
#include "counter/line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace norva::counter {

int setLineSpeed(int fd, quint32 bitsPerSecond) {
  termios2 tio{};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return errno;
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));  // input follows output
  tio.c_cflag |= BOTHER;
  tio.c_ospeed = bitsPerSecond;
  tio.c_ispeed = bitsPerSecond;
  if (::ioctl(fd, TCSETS2, &tio) != 0) return errno;
  return 0;
}

std::optional<quint32> lineSpeed(int fd) {
  termios2 tio{};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  return tio.c_ospeed;
}

bool speedAccepted(quint32 asked, quint32 inForce) {
  // 3 %: the sum of both ends' clock errors an 8N1 frame still survives.
  const quint64 difference = asked > inForce ? asked - inForce : inForce - asked;
  return difference * 100 <= quint64(asked) * 3;
}

}  // namespace norva::counter
