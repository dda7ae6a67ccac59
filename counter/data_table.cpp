#include "counter/data_table.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace norva::counter {

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setUndoRedoEnabled(false);
  // Ctrl+A / Ctrl+C still work: the table is read-only but can be selected and copied.
  setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
}

void TMemo::clearLines() {
  clear();
  lineCount_ = 0;
}

void TMemo::appendLine(const QString& line) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // One edit, so the new line is laid out once.
  cursor.beginEditBlock();
  // An empty document holds one empty block: the first line goes into it.
  if (lineCount_ > 0) cursor.insertBlock();
  cursor.insertText(line);
  cursor.endEditBlock();
  ++lineCount_;
}

int TMemo::lineCount() const {
  return lineCount_;
}

QString TMemo::line(int index) const {
  return document()->findBlockByNumber(index).text();
}

QStringList TMemo::Lines() const {
  QStringList lines;
  const int count = lineCount();
  lines.reserve(count);
  for (QTextBlock block = document()->begin(); block.isValid() && lines.size() < count;
       block = block.next())
    lines << block.text();
  return lines;
}

QString countRecord(qint32 elapsedSeconds, const QByteArray& text) {
  return QString::number(elapsedSeconds) + QLatin1Char('\t') + QString::fromLatin1(text);
}

}  // namespace norva::counter
