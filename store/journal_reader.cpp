#include "store/journal_reader.h"

#include <QByteArray>
#include <cstdint>

#include "store/record_store.h"

namespace norva::store {

namespace {

bool isRecordLine(QByteArrayView line) {
  qsizetype i = 0;
  if (i < line.size() && line[i] == '-') ++i;
  const qsizetype digitsFrom = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  const qsizetype digits = i - digitsFrom;
  if (digits == 0 || digits > 10 || i >= line.size() || line[i] != '\t') return false;
  bool ok = false;
  const qint64 value = QByteArray(line.data(), i).toLongLong(&ok);
  if (!ok || value < INT32_MIN || value > INT32_MAX) return false;
  return !line.contains('\0');
}

}  // namespace

JournalContents readJournal(QByteArrayView bytes) {
  JournalContents out;
  qsizetype pos = 0;
  qsizetype lineNo = 0;
  bool headerOk = true;
  while (pos < bytes.size()) {
    const qsizetype end = bytes.indexOf(QByteArrayView("\r\n"), pos);
    if (end < 0) {
      // A last line without its line end: cut while it was written.
      ++out.skippedLines;
      break;
    }
    const QByteArrayView line = bytes.sliced(pos, end - pos);
    pos = end + 2;
    if (lineNo < 2) {
      if (line != (lineNo == 0 ? kHeaderLine1 : kHeaderLine2)) headerOk = false;
      if (!headerOk) ++out.skippedLines;
    } else if (isRecordLine(line)) {
      out.records.emplace_back(line.data(), line.size());
    } else {
      ++out.skippedLines;
    }
    ++lineNo;
  }
  return out;
}

}  // namespace norva::store
