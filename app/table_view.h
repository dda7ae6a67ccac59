// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "store/record_store.h"

namespace norva::app {

// The data table on screen: a read-only view over the record store that lays out and paints
// only the rows in sight, whatever the table's length. Whole lines are selected with the mouse
// or the keyboard (Shift with the arrows, the page keys, Ctrl+Home/End), Ctrl+A selects every
// line and Ctrl+C copies the selected lines, TABs kept. A byte that would break a line (CR, LF,
// NUL) shows as a visible placeholder. Screen readers see a read-only text whose lines are the
// table's lines.
class TTableView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TTableView(const store::RecordStore& records, QWidget* parent = nullptr);
  ~TTableView() override;

  const store::RecordStore& records() const { return records_; }

  bool isReadOnly() const { return true; }
  int lineCount() const { return static_cast<int>(records_.lineCount()); }
  // A line as shown.
  QString line(int index) const;
  QStringList lines() const;

  // Selected lines, first..last inclusive; none when first is -1.
  int selectionFirst() const;
  int selectionLast() const;
  int cursorLine() const { return cursor_; }
  void setSelection(int anchor, int cursor);
  void selectAll();
  // The selected lines as shown, joined by LF (no line end after the last).
  QString selectedText() const;
  void copy() const;

  // The text of the whole table as screen readers get it: lines joined by LF.
  QString accessibleText() const;
  // Where line `index` starts in accessibleText(), and the line holding `offset`.
  qsizetype offsetOfLine(int index) const;
  int lineAtOffset(qsizetype offset) const;

  int rowHeight() const { return rowHeight_; }
  int firstVisibleLine() const;
  // Shows the lines appended since the last refresh now (the view otherwise catches up within
  // a few milliseconds).
  void flushPending() { refresh(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void onLineAppended(qsizetype index);
  void onCleared();
  void refresh();
  void updateScrollBars();
  void updateMetrics();
  int widthOf(const QString& text) const;
  int lineAt(int y) const;
  void moveCursorTo(int line, bool extend);
  void ensureVisible(int line);

  const store::RecordStore& records_;
  int rowHeight_ = 13;
  int widestLine_ = 0;
  int anchor_ = -1;
  int cursor_ = -1;
  int pendingFrom_ = -1;  // first line not yet shown, -1 when none
  QTimer refresh_;
  static constexpr int kRefreshMs = 20;
};

// Tab stops of the table, as the text box it replaces had them.
inline constexpr int kTableTabStop = 80;
// Space between the frame and the text.
inline constexpr int kTableMargin = 4;

}  // namespace norva::app
