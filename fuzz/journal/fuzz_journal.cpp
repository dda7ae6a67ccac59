// The journal reader against a plain model over any bytes: every line ending in CR LF is read
// either as a record or as a skipped line, a last line without CR LF is skipped, nothing else is
// invented; every record is a whole line shaped as a count record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/journal_reader.h"

namespace {

bool isRecord(const std::string& line) {
  std::size_t i = 0;
  if (i < line.size() && line[i] == '-') ++i;
  const std::size_t from = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == from || i - from > 10 || i >= line.size() || line[i] != '\t') return false;
  const long long value = std::stoll(line.substr(0, i));
  if (value < INT32_MIN || value > INT32_MAX) return false;
  return line.find('\0') == std::string::npos;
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
