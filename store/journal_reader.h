// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <vector>

#include "store/runs.h"

namespace norva::store {

// What a journal file holds: its count records, and how many of its lines could not be read
// (a line cut by a power cut, garbage, a missing header).
struct JournalContents {
  std::vector<QByteArray> records;
  qsizetype skippedLines = 0;
  // The runs told by the side file, each starting at an index of `records` (none when the
  // journal has no side file: the records' times then show where runs start).
  std::vector<Run> runs;
  // The dead time τ (µs) the side file tells; 0 without one.
  double deadTimeMicroseconds = 0;
};

// Reads a journal's bytes. Lines end with CR LF; the two header lines come first; every other
// whole line that a counter could have produced (parseCountRecord) is a record. Anything else is
// skipped and counted: a last line without its CR LF, and a line cut by a power cut that the
// bytes after it happen to end with a CR LF (zeros, the start of another write).
// `fileLines`, when given, receives the file line (0: the first header line) of each record.
JournalContents readJournal(QByteArrayView bytes, std::vector<qsizetype>* fileLines = nullptr);

// The side file of a journal, where its runs are kept: "<name>.essais.json" beside
// "<name>.en-cours.txt" or "<name>.txt".
QString runsFileFor(const QString& journalPath);

// The runs of a side file (lines of the journal file) moved onto the records read from it: a
// run whose first line was damaged starts at the next record read.
std::vector<Run> runsOnRecords(const std::vector<Run>& fileRuns,
                               const std::vector<qsizetype>& fileLines);

}  // namespace norva::store
