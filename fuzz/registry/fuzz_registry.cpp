// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a hive file: the reader must neither crash nor hang, and what it writes back
// must read back to itself.
#include <cstddef>
#include <cstdint>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  norva::platform::detail::parseHiveForFuzzing(
      QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  return 0;
}
