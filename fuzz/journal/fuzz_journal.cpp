// SPDX-License-Identifier: GPL-3.0-or-later
// The journal reader against a plain model over any bytes: every line ending in CR LF is read
// either as a record or as a skipped line, a last line without CR LF is skipped, nothing else is
// invented; every record is a whole line that a counter could have written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/journal_reader.h"

namespace {

// What a counter can write: `t` in canonical decimal (no sign, no leading zero, at most
// 2^31 - 1), one TAB, then at most 9 printable ASCII characters.
bool isRecord(const std::string& line) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string::npos || tab == 0 || tab > 10) return false;
  if (tab > 1 && line[0] == '0') return false;
  long long value = 0;
  for (std::size_t i = 0; i < tab; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    value = value * 10 + (line[i] - '0');
  }
  if (value > INT32_MAX) return false;
  const std::string text = line.substr(tab + 1);
  if (text.size() > 9) return false;
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> records;
  long long skipped = 0;
  std::size_t pos = 0;
  int lineNo = 0;
  bool headerOk = true;
  while (pos < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      ++skipped;
      break;
    }
    const std::string line = bytes.substr(pos, end - pos);
    pos = end + 2;
    if (lineNo < 2) {
      if (line != (lineNo == 0 ? "t\tcoups" : "s\t")) headerOk = false;
      if (!headerOk) ++skipped;
    } else if (isRecord(line)) {
      records.push_back(line);
    } else {
      ++skipped;
    }
    ++lineNo;
  }

  const norva::store::JournalContents got =
      norva::store::readJournal(QByteArrayView(bytes.data(), static_cast<qsizetype>(size)));
  if (got.skippedLines != skipped || got.records.size() != records.size()) std::abort();
  for (std::size_t i = 0; i < records.size(); ++i)
    if (got.records[i].toStdString() != records[i]) std::abort();
  return 0;
}
