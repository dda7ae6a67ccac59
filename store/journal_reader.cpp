#include "store/journal_reader.h"

#include "store/record_rules.h"
#include "store/record_store.h"

namespace norva::store {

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
    } else if (parseCountRecord(line)) {
      out.records.emplace_back(line.data(), line.size());
    } else {
      ++out.skippedLines;
    }
    ++lineNo;
  }
  return out;
}

}  // namespace norva::store
