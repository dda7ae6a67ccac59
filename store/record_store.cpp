#include "store/record_store.h"

#include <algorithm>
#include <cstring>

namespace norva::store {

namespace {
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
  emit lineAppended(lineCount_ - 1);
}

void RecordStore::appendLine(const QString& latin1Text) {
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

void RecordStore::clear() {
  std::vector<Chunk>().swap(chunks_);
  lineCount_ = 0;
  textBytes_ = 0;
  std::vector<qsizetype>().swap(severalPeriods_);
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
