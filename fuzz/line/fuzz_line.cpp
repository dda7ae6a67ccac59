// SPDX-License-Identifier: GPL-3.0-or-later
// The sharing line reader and message split against a plain model of the framing rules, over any
// byte stream cut into any chunks.
//
// Input: the first byte picks how the rest is cut into chunks (fixed sizes 1 to 255, or sizes
// taken from the stream itself when it is 0); the rest is what a peer sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "sharing/wire.h"

namespace {

using norva::sharing::kMaxLineLength;

void check(bool condition) {
  if (!condition) std::abort();
}

// What a peer's bytes must give: the lines up to each LF (one CR stripped), then a failure once a
// line, or bytes without LF, pass the limit.
struct Expected {
  std::vector<std::string> lines;
  bool fails = false;
};

Expected model(const std::string& stream) {
  Expected e;
  size_t start = 0;
  for (;;) {
    const size_t lf = stream.find('\n', start);
    if (lf == std::string::npos) {
      e.fails = stream.size() - start > size_t(kMaxLineLength);
      return e;
    }
    std::string text = stream.substr(start, lf - start);
    if (text.size() > size_t(kMaxLineLength)) {
      e.fails = true;
      return e;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    e.lines.push_back(text);
    start = lf + 1;
  }
}

void checkMessage(const QByteArray& line) {
  const norva::sharing::Message m = norva::sharing::splitMessage(line);
  const qsizetype dash = line.indexOf('-');
  if (dash < 0) {
    check(m.prefix.isEmpty() && m.rest == line);
  } else {
    check(!m.prefix.contains('-'));
    check(m.prefix + '-' + m.rest == line);
  }
  check(norva::sharing::isConnectLine(line) == (line == "CON"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int scheme = data[0];
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const Expected expected = model(stream);

  norva::sharing::LineReader reader;
  std::vector<std::string> got;
  bool failed = false;
  size_t at = 0;
  size_t sizeIndex = 0;
  while (at < stream.size() && !failed) {
    size_t chunk = size_t(scheme);
    if (chunk == 0) chunk = 1 + size_t(uint8_t(stream[sizeIndex++ % stream.size()])) * 7;
    chunk = std::min(chunk, stream.size() - at);
    reader.append(QByteArrayView(stream.data() + at, qsizetype(chunk)));
    at += chunk;
    try {
      while (std::optional<QByteArray> line = reader.nextLine()) {
        check(!line->contains('\n'));
        check(line->size() <= kMaxLineLength);
        checkMessage(*line);
        got.emplace_back(line->constData(), size_t(line->size()));
      }
    } catch (const norva::ESocketError& e) {
      check(e.message() == QStringLiteral("Max line length exceeded."));
      failed = true;
    }
  }
  check(got == expected.lines);
  check(failed == expected.fails);
  if (failed) {
    // A failed reader stays failed and keeps nothing.
    check(reader.failed());
    reader.append(QByteArrayView("CON\r\n"));
    check(reader.buffered() == 0);
    bool again = false;
    try {
      reader.nextLine();
    } catch (const norva::ESocketError&) {
      again = true;
    }
    check(again);
  }

  // Framing what was read gives it back, whatever it holds.
  for (const std::string& text : got) {
    norva::sharing::LineReader echo;
    echo.append(norva::sharing::frameLine(QByteArrayView(text.data(), qsizetype(text.size()))));
    std::optional<QByteArray> back;
    try {
      back = echo.nextLine();
    } catch (const norva::ESocketError&) {
      // A text one byte under the limit plus its own CR can pass the limit once framed.
      check(text.size() + 1 > size_t(kMaxLineLength));
      continue;
    }
    check(back && *back == QByteArray(text.data(), qsizetype(text.size())));
  }
  return 0;
}
