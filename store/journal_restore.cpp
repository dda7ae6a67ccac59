// SPDX-License-Identifier: GPL-3.0-or-later
#include <utility>

#include "store/journal.h"

namespace norva::store {

InterruptedSeries::InterruptedSeries(const QString& folder) : folder_(folder) {
  for (auto& journal : findInterruptedJournals(folder)) {
    Series series;
    series.started = journal->started();
    series.contents = journal->read();
    series.journal = std::move(journal);
    if (series.contents.records.empty()) {
      // Nothing to put back (a file cut before its first record): kept, never asked about.
      series.journal->markFinished();
      continue;
    }
    offered_.push_back(std::move(series));
  }
}

const InterruptedSeries::Series* InterruptedSeries::next() const {
  return next_ < offered_.size() ? &offered_[next_] : nullptr;
}

void InterruptedSeries::decline() {
  if (next_ >= offered_.size()) return;
  offered_[next_].journal->markFinished();
  ++next_;
}

void InterruptedSeries::restore(RecordStore& records, Journal& journal) {
  if (next_ >= offered_.size()) return;
  Series& series = offered_[next_];
  // A table that already holds records of its own keeps its start and its file's name.
  const bool ownRecords = journal.seriesStart().isValid();
  // The series put back is a run of its own at least, then its runs as its side file tells.
  const qsizetype first = records.lineCount();
  records.beginRun();
  for (const QByteArray& record : series.contents.records)
    records.appendLine(QByteArrayView(record));
  std::vector<Run> runs = series.contents.runs;
  for (Run& run : runs) run.firstLine += first;
  records.restoreRuns(runs);
  // The counter's dead time comes back with its series; a file without one leaves the table's.
  if (series.contents.deadTimeMicroseconds > 0)
    records.setDeadTimeMicroseconds(series.contents.deadTimeMicroseconds);
  if (!journal.takeOver(*series.journal, ownRecords ? QDateTime() : series.started))
    series.journal->markFinished();
  // One series per table: the older ones stay in the folder, finished.
  for (std::size_t i = next_ + 1; i < offered_.size(); ++i) {
    offered_[i].journal->markFinished();
    kept_.push_back(std::move(offered_[i]));
  }
  offered_.resize(next_);
  next_ = offered_.size();
}

}  // namespace norva::store
