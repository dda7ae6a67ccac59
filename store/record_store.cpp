#include "store/record_store.h"

#include <algorithm>

namespace norva::store {

namespace {
constexpr std::size_t kChunkSize = 64 * 1024;
}

RecordStore::RecordStore(QObject* parent) : QObject(parent) {}
RecordStore::~RecordStore() = default;

qsizetype RecordStore::chunkOf(qsizetype index) const {
  // The last chunk whose first line is at or before `index`.
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), index,
                             [](qsizetype i, const Chunk& c) { return i < c.firstLine; });
  return static_cast<qsizetype>(it - chunks_.begin()) - 1;
}

QByteArrayView RecordStore::line(qsizetype index) const {
  const qsizetype c = chunkOf(index);
  const Chunk& chunk = chunks_[static_cast<std::size_t>(c)];
  const std::size_t begin = starts_[static_cast<std::size_t>(index)];
  const bool lastInChunk = static_cast<std::size_t>(c) + 1 == chunks_.size()
                               ? index + 1 == lineCount()
                               : index + 1 == chunks_[static_cast<std::size_t>(c) + 1].firstLine;
  const std::size_t end =
      lastInChunk ? chunk.bytes.size() : starts_[static_cast<std::size_t>(index) + 1];
  return QByteArrayView(chunk.bytes.data() + begin, static_cast<qsizetype>(end - begin));
}

QString RecordStore::lineText(qsizetype index) const {
  return QString::fromLatin1(line(index));
}

QStringList RecordStore::lines() const {
  QStringList out;
  out.reserve(lineCount());
  for (qsizetype i = 0; i < lineCount(); ++i) out << lineText(i);
  return out;
}

void RecordStore::appendLine(QByteArrayView bytes) {
  const auto size = static_cast<std::size_t>(bytes.size());
  if (chunks_.empty() || chunks_.back().bytes.size() + size > chunks_.back().bytes.capacity()) {
    Chunk chunk;
    chunk.bytes.reserve(std::max(kChunkSize, size));
    chunk.firstLine = lineCount();
    chunks_.push_back(std::move(chunk));
  }
  Chunk& chunk = chunks_.back();
  starts_.push_back(static_cast<std::uint32_t>(chunk.bytes.size()));
  chunk.bytes.insert(chunk.bytes.end(), bytes.begin(), bytes.end());
  textBytes_ += bytes.size();
  emit lineAppended(lineCount() - 1);
}

void RecordStore::appendLine(const QString& latin1Text) {
  appendLine(QByteArrayView(latin1Text.toLatin1()));
}

void RecordStore::clear() {
  chunks_.clear();
  starts_.clear();
  textBytes_ = 0;
  emit cleared();
}

}  // namespace norva::store
