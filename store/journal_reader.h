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
// whole line shaped as a count record (an optional "-", decimal digits, a TAB, then text without
// NUL) is a record. Anything else, and a last line without its CR LF, is skipped and counted.
JournalContents readJournal(QByteArrayView bytes);

}  // namespace norva::store
