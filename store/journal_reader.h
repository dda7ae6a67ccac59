#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <vector>

namespace norva::store {

// What a journal file holds: its count records, and how many of its lines could not be read
// (a line cut by a power cut, garbage, a missing header).
struct JournalContents {
  std::vector<QByteArray> records;
  qsizetype skippedLines = 0;
};

// Reads a journal's bytes. Lines end with CR LF; the two header lines come first; every other
// whole line that a counter could have produced (parseCountRecord) is a record. Anything else is
// skipped and counted: a last line without its CR LF, and a line cut by a power cut that the
// bytes after it happen to end with a CR LF (zeros, the start of another write).
JournalContents readJournal(QByteArrayView bytes);

}  // namespace norva::store
