// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/journal_reader.h"

#include <QString>
#include <algorithm>

#include "store/record_rules.h"
#include "store/record_store.h"

namespace norva::store {

// Turns a journal's bytes back into records and places the side file's runs on them. readJournal
// can note the file line of each record it accepts; runsOnRecords searches that ascending list to
// turn file lines into record indexes. runsFileFor derives the side file's path from either form
// of journal name.
JournalContents readJournal(QByteArrayView bytes, std::vector<qsizetype>* fileLines) {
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
      if (fileLines) fileLines->push_back(lineNo);
    } else {
      ++out.skippedLines;
    }
    ++lineNo;
  }
  return out;
}

// The longer suffix is tried first, since a name ending in ".en-cours.txt" also ends in ".txt".
QString runsFileFor(const QString& journalPath) {
  QString base = journalPath;
  for (const QLatin1String suffix : {QLatin1String(".en-cours.txt"), QLatin1String(".txt")})
    if (base.endsWith(suffix)) {
      base.chop(suffix.size());
      break;
    }
  return base + QStringLiteral(".essais.json");
}

std::vector<Run> runsOnRecords(const std::vector<Run>& fileRuns,
                               const std::vector<qsizetype>& fileLines) {
  std::vector<Run> out;
  for (const Run& run : fileRuns) {
    const auto it = std::lower_bound(fileLines.begin(), fileLines.end(), run.firstLine);
    if (it == fileLines.end()) break;
    const auto record = qsizetype(it - fileLines.begin());
    // Two runs whose first lines were both lost start at the same record: the later wins.
    if (!out.empty() && out.back().firstLine == record) out.pop_back();
    out.push_back(Run{record, run.label});
  }
  return out;
}

}  // namespace norva::store
