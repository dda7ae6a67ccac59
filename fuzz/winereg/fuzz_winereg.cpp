// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a Wine registry file: the reader must neither crash nor hang.
#include <cstddef>
#include <cstdint>

#include "platform/wine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  norva::platform::readWineRegistryString(text, QStringLiteral("Software\\Regressi\\Regressi"),
                                          QStringLiteral("Path"));
  norva::platform::readWineRegistryString(text, QStringLiteral("Software"), QString());
  return 0;
}
