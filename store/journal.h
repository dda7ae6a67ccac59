// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <utility>
#include <vector>

#include "store/journal_reader.h"
#include "store/record_store.h"

namespace norva::store {

// The journal: every record of the table goes to a file as it arrives and is flushed to the
// disk (fdatasync) before the next poll, so a crash, a kill or a power cut loses nothing that
// was flushed. A journal is a saved table file (the header lines, then the records, CR LF,
// 8-bit text), one per series of measurements, in the user's state folder, named by the date
// and time the series began. While its program runs, a journal is named
// "<date>_<time>.en-cours.txt" and held locked; it takes its final name "<date>_<time>.txt" when
// its series ends normally. An "en-cours" file that nobody holds is an interrupted series.
// Beside it, "<date>_<time>.essais.json" keeps where each run (acquisition) starts, what the
// user said it measured and the counter's dead time, so that a series put back keeps them; the
// journal itself stays exactly a saved table file.

// <state folder>/norva, else ~/.local/state/norva.
QString journalFolder();
// The same for this state folder (empty or relative: ~/.local/state).
QString journalFolderUnder(QString stateFolder);
// The user's state folder for the whole process (XDG_STATE_HOME, read at start-up).
void setStateFolder(const QString& folder);

// An interrupted series found in the folder, held locked while the object lives so that no
// other program restores it at the same time.
class InterruptedJournal {
 public:
  InterruptedJournal(QString path, int fd);
  ~InterruptedJournal();
  InterruptedJournal(const InterruptedJournal&) = delete;
  InterruptedJournal& operator=(const InterruptedJournal&) = delete;

  // Where the file is (its final name once markFinished() has given it one).
  const QString& path() const { return path_; }
  // When the series began (from the file name).
  QDateTime started() const;
  JournalContents read() const;
  // Gives the file its final name: it is no longer offered for restoring, and is kept.
  void markFinished();

 private:
  QString path_;
  int fd_;
};

// Interrupted series in `folder`, newest first.
std::vector<std::unique_ptr<InterruptedJournal>> findInterruptedJournals(const QString& folder);

// The journal of the table held by `records`. It follows the store: the first record of a
// series creates the file (header lines, then the table's records), each later record is
// appended; clearing the store ends the series.
class Journal : public QObject {
  Q_OBJECT
 public:
  explicit Journal(RecordStore& records, QObject* parent = nullptr);
  // Ends the current series normally.
  ~Journal() override;

  // The folder journals go to (default: journalFolder() when the first file is made).
  void setFolder(const QString& folder) { folder_ = folder; }
  QString folder() const;
  // Journals kept in the folder, the newest ones.
  static constexpr int kKept = 50;

  // Writes and flushes to the disk whatever is not yet. Called before each poll; also runs on
  // its own as soon as the event loop is free after a record.
  void sync();
  // Whether records are flushed automatically (the benchmarks turn this off to time the write
  // alone).
  void setAutoSync(bool on) { autoSync_ = on; }

  // Ends the current series normally: the file takes its final name.
  void finishSeries();

  // The table now holds the records of an interrupted series (put back after the records of
  // this series, if any): this journal, which has written them, becomes that series' only file.
  // The old file goes once this one is on the disk, so there is never a moment without either.
  // With `started` valid (the table held no record of its own), the series is the old one: this
  // file takes the old file's name and the series its start; otherwise this file keeps its own.
  // False when this journal cannot be written just now: the caller keeps the old file.
  bool takeOver(const InterruptedJournal& interrupted, const QDateTime& started);

  // When the current series began: its first record; invalid before it.
  QDateTime seriesStart() const { return seriesStart_; }

  // The file being written, empty when none.
  QString currentPath() const { return path_; }
  bool failing() const { return failing_; }

  // How long after a failure writing is tried again (with a new file), at the next record.
  void setRetryDelayMs(int ms) { retryDelayMs_ = ms; }

 signals:
  // The journal cannot be written: a French message naming the file and the reason, once per
  // failure (not again until writing works again).
  void failed(const QString& message);

 private:
  void onLineAppended(qsizetype index);
  void onCleared();
  bool openNewFile();
  bool writeAll(QByteArrayView bytes);
  void fail(int err);
  void closeFile();
  void prune();
  bool isHeader(qsizetype index) const;
  void writeRuns();

  RecordStore& records_;
  QString folder_;
  QDateTime seriesStart_;
  QString path_;  // the file being written
  int fd_ = -1;
  bool linked_ = false;           // the file has its name in the folder
  qsizetype written_ = 0;         // store lines already in the file
  bool dirty_ = false;            // written but not yet flushed
  bool runsDirty_ = false;        // the runs changed since the side file was written
  qsizetype fileLineOffset_ = 0;  // file line of store line 0 (2 when the store lacks headers)
  bool autoSync_ = true;
  bool failing_ = false;
  bool reported_ = false;
  // Files left incomplete by a failure (still locked), replaced once writing works again.
  std::vector<std::pair<QString, int>> brokenFiles_;
  qint64 failedAtMs_ = -1;  // platform::Clock::monotonicMs() of the last failure
  int retryDelayMs_ = 1000;
  QTimer syncSoon_;
};

// The interrupted series found at start, and what becomes of each. They are offered one at a
// time, newest first; one of them at most is put back in the table (two series in one table
// would mix their times). A series declined is kept under its final name; once one is put back,
// the older ones are not offered but kept the same way, and the caller tells where (keptAfter).
// Every file stays locked while this object lives, so no other program restores it meanwhile.
class InterruptedSeries {
 public:
  struct Series {
    std::unique_ptr<InterruptedJournal> journal;
    QDateTime started;  // when the series began
    JournalContents contents;
  };

  // Finds and reads the interrupted series of `folder`; those without a single record are kept
  // at once, as finished, and not offered.
  explicit InterruptedSeries(const QString& folder);

  // The next series to offer, or null when none is left (or one has been put back).
  const Series* next() const;
  // The user declines `next()`: kept under its final name, not offered again.
  void decline();
  // The user wants `next()` back: its records are added to `records` (which `journal`
  // follows), and its file is replaced by the journal's own, so one file holds the series; the
  // old file is kept as finished instead when the journal cannot be written. The older series
  // are then kept as finished, and keptAfter() lists them.
  void restore(RecordStore& records, Journal& journal);

  // After a restore: the series kept without being offered, newest first, with their files'
  // final names.
  const std::vector<Series>& keptAfter() const { return kept_; }
  // The folder of the journals.
  const QString& folder() const { return folder_; }

 private:
  QString folder_;
  std::vector<Series> offered_;  // newest first
  std::size_t next_ = 0;
  std::vector<Series> kept_;
};

// The French text for why a file could not be written.
QString journalErrorReason(int err);

}  // namespace norva::store
