// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/runs.h"

namespace norva::store {

// The data table: its lines (the two header lines, then one count record per reply) as 8-bit
// bytes, in order. A line is whatever bytes it was given: a CR, LF or NUL inside it stays inside
// that one line.
//
// Lines are packed one after the other in 64 KiB chunks, each followed by CR LF, with one 32-bit
// end offset per line: the table costs about six bytes per record beyond its text, and the
// chunks, laid end to end, are already the table's file (what saving and the journal write).
class RecordStore : public QObject {
  Q_OBJECT
 public:
  explicit RecordStore(QObject* parent = nullptr);
  ~RecordStore() override;

  // Number of lines, header lines included.
  qsizetype lineCount() const { return lineCount_; }
  bool isEmpty() const { return lineCount_ == 0; }

  // The bytes of line `index` (0 <= index < lineCount()), without any line end. Valid until the
  // next clear().
  QByteArrayView line(qsizetype index) const;
  // The same decoded as Latin-1 (the table's 8-bit code page), bytes unchanged.
  QString lineText(qsizetype index) const;
  // Every line decoded, in order (for callers that want a copy; costs the whole table).
  QStringList lines() const;

  // Adds one line at the end, bytes kept as given. Emits lineAppended(index).
  void appendLine(QByteArrayView bytes);
  void appendLine(const QByteArray& bytes) { appendLine(QByteArrayView(bytes)); }
  // Characters outside Latin-1 become "?" (the table's code page has no other).
  void appendLine(const QString& latin1Text);
  // Removes every line and gives the memory back. Emits cleared().
  void clear();

  // Marks the line `index` as a reply that covers several poll periods (the counter missed polls
  // and then answered with the pulses of all of them): the line stays in the table and its file,
  // but statistics and plots leave it out. Emits severalPeriodsMarked(index).
  void markSeveralPeriods(qsizetype index);
  bool coversSeveralPeriods(qsizetype index) const;
  // How many lines are so marked.
  qsizetype severalPeriodsCount() const { return qsizetype(severalPeriods_.size()); }

  // ---- Runs: each acquisition (« Lancer » … « Arrêter ») is one run of records ----------
  // A record starts a new run when beginRun() was called since the last record, or when its
  // time goes back (each acquisition starts again at the first period: that is how a table read
  // back or a followed station's lines show their runs). Header and other lines belong to no
  // run.
  const std::vector<Run>& runs() const { return runs_; }
  // Whether the records' times alone show these runs (each run after the first begins where the
  // time goes back) and none is labelled: then a table read back finds them without being told.
  bool runsShownByTimes() const;
  // The run holding line `index`, or -1 for a line before the first run.
  qsizetype runOf(qsizetype index) const;
  // The last line of run `run` plus one.
  qsizetype runEnd(qsizetype run) const;
  // The next record starts a new run, with the label given before (setRunLabel of the next
  // run), or with `label`.
  void beginRun() { runPending_ = true; }
  void beginRun(const RunLabel& label);
  // Labels run `run`; with run == runs().size(), the run that the next beginRun() opens (or
  // the one already begun and waiting for its first record). Emits runsChanged().
  void setRunLabel(qsizetype run, const RunLabel& label);
  // The label the next run gets.
  const RunLabel& nextRunLabel() const { return nextLabel_; }
  // Labels the last labels.size() runs, the last label on the last run (a followed station
  // tells the kinds of its runs, of which this table may hold only the latest).
  void labelLastRuns(const std::vector<RunLabel>& labels);
  // Puts the runs read back with a table (a journal's side file): each run starting at a
  // record line of this table replaces the run found there, or splits the one holding it.
  void restoreRuns(const std::vector<Run>& runs);

  // The counter's dead time τ in µs that the analyses of these runs correct the counts for (0:
  // none, at most kMaxDeadTimeMicroseconds); the window sets it, the window and the class page
  // read it, the journal's side file keeps it. Emits runsChanged().
  double deadTimeMicroseconds() const { return deadTimeMicroseconds_; }
  void setDeadTimeMicroseconds(double microseconds);

  // The table's file form, in pieces to be written one after the other: every line followed by
  // CR LF, nothing else. Valid until the next append or clear().
  std::vector<QByteArrayView> fileChunks() const;
  // The same in one array.
  QByteArray fileBytes() const;
  qint64 fileSize() const { return textBytes_ + 2 * lineCount_; }

  // Bytes held for the text of the lines (without line ends or offsets).
  qint64 textBytes() const { return textBytes_; }

 signals:
  void lineAppended(qsizetype index);
  void cleared();
  void severalPeriodsMarked(qsizetype index);
  // A run started or a label changed.
  void runsChanged();

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    qsizetype firstLine = 0;
    std::vector<std::uint32_t> ends;  // end of each line's CR LF inside the chunk
  };
  const Chunk& chunkOf(qsizetype index) const;

  std::vector<Chunk> chunks_;
  qsizetype lineCount_ = 0;
  qint64 textBytes_ = 0;
  std::vector<qsizetype> severalPeriods_;  // sorted; rare, so a list rather than a bit per line
  std::vector<Run> runs_;
  bool runPending_ = false;  // beginRun() called: the next record opens a run
  RunLabel nextLabel_;
  qint64 lastSeconds_ = -1;  // time of the last record
  double deadTimeMicroseconds_ = 0;
};

// Header lines of the table.
inline constexpr QByteArrayView kHeaderLine1{"t\tcoups"};
inline constexpr QByteArrayView kHeaderLine2{"s\t"};

// A count record: elapsed seconds in decimal, a TAB, the reply text exactly as delivered.
QByteArray countRecordBytes(qint32 elapsedSeconds, QByteArrayView text);

// A line as shown on screen: Latin-1, with the bytes that would break it shown as visible
// placeholders (CR as U+240D, LF as U+240A, NUL as U+2400). TAB stays a TAB.
QString displayText(QByteArrayView line);

}  // namespace norva::store
