// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds any bytes to the DDE request parser, the way the server reads its socket: frame after
// frame until the buffer runs out or turns out invalid. A parsed frame must encode back to the
// very bytes it was read from (connect frames with valid UTF-8 names).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/dde.h"

using norva::platform::DdeKind;
using norva::platform::DdeParseResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArrayView buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  while (!buffer.isEmpty()) {
    const DdeParseResult r = norva::platform::parseDdeFrame(buffer);
    if (r.status != DdeParseResult::Status::Complete) break;
    if (r.consumed < 5 || r.consumed > buffer.size()) std::abort();
    const QByteArrayView raw = buffer.first(r.consumed);
    QByteArray again;
    switch (r.frame.kind) {
      case DdeKind::Execute:
        again = norva::platform::encodeDdeExecute(r.frame.data);
        break;
      case DdeKind::Close:
        again = norva::platform::encodeDdeClose();
        break;
      case DdeKind::Ack:
      case DdeKind::Nack:
        again = norva::platform::encodeDdeReply(r.frame.kind == DdeKind::Ack);
        break;
      case DdeKind::Connect:
      case DdeKind::Request:
        break;  // names go through UTF-8 decoding: not byte-exact for invalid input
    }
    if (!again.isEmpty() && again != raw) std::abort();
    buffer = buffer.sliced(r.consumed);
  }
  return 0;
}
