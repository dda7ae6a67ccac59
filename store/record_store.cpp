// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/record_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "store/record_rules.h"

namespace norva::store {

namespace {
// Keeps the table's lines packed in chunks that already have the file's form, and works out the
// runs as records arrive. Lines enter through appendLine, which copies the bytes, adds CR LF,
// updates the counters and opens a run when one is pending or the time goes back. Reading goes the
// other way: chunkOf finds the chunk by its first line, then line() cuts the text out by its end
// offsets. Runs point at lines by index, so clear() drops both together.
constexpr std::uint32_t kChunkSize = 64 * 1024;
}

RecordStore::RecordStore(QObject* parent) : QObject(parent) {}
RecordStore::~RecordStore() = default;

const RecordStore::Chunk& RecordStore::chunkOf(qsizetype index) const {
  // The last chunk whose first line is at or before `index`; appends and the view mostly ask
  // for the newest lines, so try the last chunk first.
  const Chunk& last = chunks_.back();
  if (index >= last.firstLine) return last;
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), index,
                             [](qsizetype i, const Chunk& c) { return i < c.firstLine; });
  return *(it - 1);
}

QByteArrayView RecordStore::line(qsizetype index) const {
  const Chunk& chunk = chunkOf(index);
  const auto k = static_cast<std::size_t>(index - chunk.firstLine);
  const std::uint32_t begin = k == 0 ? 0 : chunk.ends[k - 1];
  const std::uint32_t end = chunk.ends[k] - 2;
  return QByteArrayView(chunk.data.get() + begin, static_cast<qsizetype>(end - begin));
}

QString RecordStore::lineText(qsizetype index) const {
  return QString::fromLatin1(line(index));
}

void RecordStore::markSeveralPeriods(qsizetype index) {
  if (index < 0 || index >= lineCount_) return;
  // Inserting in place keeps the list sorted and free of duplicates, as the binary search in
  // coversSeveralPeriods needs.
  auto it = std::lower_bound(severalPeriods_.begin(), severalPeriods_.end(), index);
  if (it != severalPeriods_.end() && *it == index) return;
  severalPeriods_.insert(it, index);
  emit severalPeriodsMarked(index);
}

bool RecordStore::coversSeveralPeriods(qsizetype index) const {
  return std::binary_search(severalPeriods_.begin(), severalPeriods_.end(), index);
}

QStringList RecordStore::lines() const {
  QStringList out;
  out.reserve(lineCount());
  for (qsizetype i = 0; i < lineCount(); ++i) out << lineText(i);
  return out;
}

void RecordStore::appendLine(QByteArrayView bytes) {
  const auto needed = static_cast<std::uint64_t>(bytes.size()) + 2;
  if (chunks_.empty() || chunks_.back().size + needed > chunks_.back().capacity) {
    // This chunk takes no more lines, so the spare room of its offsets can be given back.
    if (!chunks_.empty()) chunks_.back().ends.shrink_to_fit();
    Chunk chunk;
    // A line longer than a chunk gets a chunk of its own.
    chunk.capacity = static_cast<std::uint32_t>(std::max<std::uint64_t>(kChunkSize, needed));
    chunk.data = std::make_unique_for_overwrite<char[]>(chunk.capacity);
    chunk.firstLine = lineCount_;
    chunks_.push_back(std::move(chunk));
  }
  Chunk& chunk = chunks_.back();
  char* out = chunk.data.get() + chunk.size;
  if (!bytes.isEmpty()) std::memcpy(out, bytes.data(), static_cast<std::size_t>(bytes.size()));
  out[bytes.size()] = '\r';
  out[bytes.size() + 1] = '\n';
  chunk.size += static_cast<std::uint32_t>(needed);
  chunk.ends.push_back(chunk.size);
  textBytes_ += bytes.size();
  ++lineCount_;
  // Only a record (a time, a TAB) belongs to a run; a header line does not.
  bool runStarted = false;
  const qsizetype tab = bytes.indexOf('\t');
  if (tab > 0) {
    if (const auto t = parseElapsedSeconds(bytes.first(tab))) {
      // Times 10, 20, 20, 10 give two runs, starting at the first and the last record: an equal
      // time is not a step back.
      if (runPending_ || runs_.empty() || *t < lastSeconds_) {
        runs_.push_back(Run{lineCount_ - 1, std::exchange(nextLabel_, RunLabel{})});
        runPending_ = false;
        runStarted = true;
      }
      lastSeconds_ = *t;
    }
  }
  // Signals come after every update, so a slot called directly can already read the new line and
  // its run.
  emit lineAppended(lineCount_ - 1);
  if (runStarted) emit runsChanged();
}

bool RecordStore::runsShownByTimes() const {
  const auto secondsAt = [this](qsizetype index) -> std::optional<qint64> {
    const QByteArrayView l = line(index);
    const qsizetype tab = l.indexOf('\t');
    if (tab <= 0) return std::nullopt;
    return parseElapsedSeconds(l.first(tab));
  };
  for (std::size_t k = 0; k < runs_.size(); ++k) {
    if (runs_[k].label.kind != RunKind::Unlabelled) return false;
    if (k == 0) continue;
    const auto t = secondsAt(runs_[k].firstLine);
    // The last record before this run (header and other lines belong to none).
    std::optional<qint64> before;
    // Goes back no further than the previous run's first line; if no time is found there, the runs
    // cannot be told from times and the answer is false.
    for (qsizetype i = runs_[k].firstLine - 1; i >= runs_[k - 1].firstLine && !before; --i)
      before = secondsAt(i);
    if (!t || !before || !(*t < *before)) return false;
  }
  return true;
}

qsizetype RecordStore::runOf(qsizetype index) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), index,
                             [](qsizetype i, const Run& r) { return i < r.firstLine; });
  return it == runs_.begin() ? -1 : qsizetype(it - runs_.begin()) - 1;
}

// The last run has no successor to bound it, so its end moves with each line appended.
qsizetype RecordStore::runEnd(qsizetype run) const {
  return run + 1 < qsizetype(runs_.size()) ? runs_[std::size_t(run + 1)].firstLine : lineCount_;
}

// The range test is written as a negation so that NaN, which fails both comparisons, is refused
// too.
void RecordStore::setDeadTimeMicroseconds(double microseconds) {
  // Nothing that is not a time a counter can have.
  if (!(microseconds >= 0 && microseconds <= kMaxDeadTimeMicroseconds) ||
      microseconds == deadTimeMicroseconds_)
    return;
  deadTimeMicroseconds_ = microseconds;
  emit runsChanged();
}

void RecordStore::beginRun(const RunLabel& label) {
  runPending_ = true;
  nextLabel_ = label;
}

void RecordStore::setRunLabel(qsizetype run, const RunLabel& label) {
  // An index equal to the number of runs is accepted: it stands for nextLabel_, which appendLine
  // hands to the next run it opens.
  if (run < 0 || run > qsizetype(runs_.size())) return;
  RunLabel& target = run == qsizetype(runs_.size()) ? nextLabel_ : runs_[std::size_t(run)].label;
  if (target == label) return;
  target = label;
  emit runsChanged();
}

void RecordStore::labelLastRuns(const std::vector<RunLabel>& labels) {
  bool changed = false;
  const std::size_t n = std::min(labels.size(), runs_.size());
  // Both lists are walked from their ends: with 5 runs and 2 labels, runs 3 and 4 are labelled.
  // When there are more labels than runs, the earliest labels are ignored.
  for (std::size_t k = 1; k <= n; ++k) {
    RunLabel& target = runs_[runs_.size() - k].label;
    if (target == labels[labels.size() - k]) continue;
    target = labels[labels.size() - k];
    changed = true;
  }
  if (changed) emit runsChanged();
}

void RecordStore::restoreRuns(const std::vector<Run>& runs) {
  bool changed = false;
  for (const Run& run : runs) {
    if (run.firstLine < 0 || run.firstLine >= lineCount_) continue;
    const QByteArrayView l = line(run.firstLine);
    const qsizetype tab = l.indexOf('\t');
    if (tab <= 0 || !parseElapsedSeconds(l.first(tab))) continue;
    // Searching for each run's place keeps runs_ sorted by first line whatever the order of the
    // input; runOf and runEnd depend on that.
    auto it = std::lower_bound(runs_.begin(), runs_.end(), run.firstLine,
                               [](const Run& r, qsizetype i) { return r.firstLine < i; });
    if (it != runs_.end() && it->firstLine == run.firstLine)
      it->label = run.label;
    else
      runs_.insert(it, run);
    changed = true;
  }
  if (changed) emit runsChanged();
}

void RecordStore::appendLine(const QString& latin1Text) {
  // One byte per UTF-16 unit is the most the result can need; surrogate pairs take less, hence the
  // truncation at the end.
  QByteArray bytes(latin1Text.size(), Qt::Uninitialized);
  qsizetype n = 0;
  for (qsizetype i = 0; i < latin1Text.size(); ++i) {
    const QChar c = latin1Text.at(i);
    if (c.unicode() < 0x100) {
      bytes[n++] = static_cast<char>(c.unicode());
    } else {
      // One "?" per character, a surrogate pair included.
      if (c.isHighSurrogate() && i + 1 < latin1Text.size() && latin1Text.at(i + 1).isLowSurrogate())
        ++i;
      bytes[n++] = '?';
    }
  }
  bytes.truncate(n);
  appendLine(QByteArrayView(bytes));
}

// The dead time is left as it was. Swapping with empty vectors releases their memory, which
// clearing them would not.
void RecordStore::clear() {
  std::vector<Chunk>().swap(chunks_);
  lineCount_ = 0;
  textBytes_ = 0;
  std::vector<qsizetype>().swap(severalPeriods_);
  runs_.clear();
  runPending_ = false;
  nextLabel_ = RunLabel{};
  lastSeconds_ = -1;
  emit cleared();
}

std::vector<QByteArrayView> RecordStore::fileChunks() const {
  std::vector<QByteArrayView> out;
  out.reserve(chunks_.size());
  for (const Chunk& chunk : chunks_)
    if (chunk.size > 0) out.emplace_back(chunk.data.get(), static_cast<qsizetype>(chunk.size));
  return out;
}

QByteArray RecordStore::fileBytes() const {
  QByteArray out;
  out.reserve(static_cast<qsizetype>(fileSize()));
  for (const QByteArrayView piece : fileChunks()) out.append(piece);
  return out;
}

QByteArray countRecordBytes(qint32 elapsedSeconds, QByteArrayView text) {
  QByteArray record = QByteArray::number(elapsedSeconds);
  record.reserve(record.size() + 1 + text.size());
  record.append('\t');
  record.append(text);
  return record;
}

QString displayText(QByteArrayView line) {
  QString text = QString::fromLatin1(line);
  // Replacements are one character for one byte, so positions in the shown text still match those
  // in the line.
  for (QChar& c : text) {
    switch (c.unicode()) {
      case 0x00:
        c = QChar(0x2400);
        break;
      case 0x0A:
        c = QChar(0x240A);
        break;
      case 0x0D:
        c = QChar(0x240D);
        break;
      default:
        break;
    }
  }
  return text;
}

}  // namespace norva::store
