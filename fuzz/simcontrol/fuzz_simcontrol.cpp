// SPDX-License-Identifier: GPL-3.0-or-later
// The control commands of a simulated counter over any bytes, cut into lines at LF: every line
// gets one answer line, and the counter's settings stay within their bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "counter/sim_control.h"
#include "counter/simulated_counter.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  norva::counter::SimulatedCounter device(QStringLiteral("sim:fuzz"));
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const QByteArray& line : input.split('\n')) {
    const QString answer = norva::counter::runControlCommand(device, line);
    check(answer == QLatin1String("ok") || answer.startsWith(QLatin1String("status ")) ||
          answer.startsWith(QLatin1String("error ")));
    check(!answer.contains(QLatin1Char('\n')));
    check(std::isfinite(device.rate()) && device.rate() >= 0 && device.rate() <= 100000);
    check(!device.fixedCount() || *device.fixedCount() >= 0);
  }
  return 0;
}
