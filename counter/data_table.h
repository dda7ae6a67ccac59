#pragma once

#include <QPlainTextEdit>
#include <QStringList>

namespace norva::counter {

// The data table: the read-only text box whose lines are the header and one count record per
// reply. Appending costs the same whatever the table's length.
class TMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TMemo(QWidget* parent = nullptr);

  void clearLines();
  void appendLine(const QString& line);
  int lineCount() const;
  QString line(int index) const;
  QStringList Lines() const;

 private:
  int lineCount_ = 0;
};

// Header lines of the table.
inline const QString kHeaderLine1 = QStringLiteral("t\tcoups");
inline const QString kHeaderLine2 = QStringLiteral("s\t");

// A count record: elapsed seconds in decimal, a TAB, the reply text (8-bit, as delivered).
QString countRecord(qint32 elapsedSeconds, const QByteArray& text);

}  // namespace norva::counter
