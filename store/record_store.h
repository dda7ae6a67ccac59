#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace norva::store {

// The data table: its lines (the two header lines, then one count record per reply) as 8-bit
// bytes, in order. A line is whatever bytes it was given: a CR, LF or NUL inside it stays inside
// that one line. Lines are packed one after the other in fixed-size chunks with one offset each,
// so the table costs a few bytes per record beyond its text, whatever its length.
class RecordStore : public QObject {
  Q_OBJECT
 public:
  explicit RecordStore(QObject* parent = nullptr);
  ~RecordStore() override;

  // Number of lines, header lines included.
  qsizetype lineCount() const { return static_cast<qsizetype>(starts_.size()); }
  bool isEmpty() const { return starts_.empty(); }

  // The bytes of line `index` (0 <= index < lineCount()), without any line end. Valid until the
  // next clear().
  QByteArrayView line(qsizetype index) const;
  // The same decoded as Latin-1 (the table's 8-bit code page).
  QString lineText(qsizetype index) const;
  // Every line decoded, in order (for callers that want a copy; costs the whole table).
  QStringList lines() const;

  // Adds one line at the end, bytes kept as given. Emits lineAppended(index).
  void appendLine(QByteArrayView bytes);
  void appendLine(const QString& latin1Text);
  // Removes every line. Emits cleared().
  void clear();

  // Bytes held for the text of the lines (without offsets).
  qint64 textBytes() const { return textBytes_; }

 signals:
  void lineAppended(qsizetype index);
  void cleared();

 private:
  struct Chunk {
    std::vector<char> bytes;
    qsizetype firstLine = 0;
  };
  qsizetype chunkOf(qsizetype index) const;

  std::vector<Chunk> chunks_;
  std::vector<std::uint32_t> starts_;  // start of each line inside its chunk
  qint64 textBytes_ = 0;
};

// Header lines of the table.
inline constexpr QByteArrayView kHeaderLine1{"t\tcoups"};
inline constexpr QByteArrayView kHeaderLine2{"s\t"};

}  // namespace norva::store
