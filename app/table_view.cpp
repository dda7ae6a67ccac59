// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/table_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <algorithm>

namespace norva::app {

namespace {

// Screen readers read the table as a read-only, multi-line text whose lines are the table's.
class TableViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  // The EditableText role tells assistive tools to expect a text interface; state() then marks
  // that text as read-only.
  explicit TableViewAccessible(TTableView* view)
      : QAccessibleWidget(view, QAccessible::EditableText) {}

  TTableView* view() const { return static_cast<TTableView*>(widget()); }

  // The text interface is a second base class, so the cast must happen before the pointer turns
  // into void*. An untyped `this` would point at the wrong base.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.editable = false;
    s.multiLine = true;
    s.selectableText = true;
    return s;
  }

  // Value is the whole table as one text, the same text the offsets below count into. The other
  // kinds, such as the name, come from the widget.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return view()->accessibleText();
    return QAccessibleWidget::text(t);
  }

  // Text interface.
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || view()->selectionFirst() < 0) return;
    *startOffset = static_cast<int>(view()->offsetOfLine(view()->selectionFirst()));
    *endOffset = static_cast<int>(view()->offsetOfLine(view()->selectionLast()) +
                                  view()->line(view()->selectionLast()).size());
  }
  int selectionCount() const override { return view()->selectionFirst() < 0 ? 0 : 1; }
  // The view holds a single range of lines, so adding a selection replaces the current one.
  void addSelection(int startOffset, int endOffset) override {
    setSelection(0, startOffset, endOffset);
  }
  void removeSelection(int) override { view()->setSelection(-1, -1); }
  void setSelection(int, int startOffset, int endOffset) override {
    view()->setSelection(view()->lineAtOffset(startOffset),
                         view()->lineAtOffset(std::max(startOffset, endOffset - 1)));
  }
  // The cursor is a line, so its position is the start of that line, or 0 when there is none.
  int cursorPosition() const override {
    const int line = view()->cursorLine();
    return line < 0 ? 0 : static_cast<int>(view()->offsetOfLine(line));
  }
  void setCursorPosition(int position) override {
    const int line = view()->lineAtOffset(position);
    view()->setSelection(line, line);
  }
  QString text(int startOffset, int endOffset) const override {
    return view()->accessibleText().mid(startOffset, endOffset - startOffset);
  }
  // The last line has no newline after it: "ab" and "cd" give 3 + 2 = 5 characters.
  int characterCount() const override {
    const int n = view()->lineCount();
    return n == 0 ? 0 : static_cast<int>(view()->offsetOfLine(n - 1) + view()->line(n - 1).size());
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                       int* endOffset) const override {
    return around(offset, type, 0, startOffset, endOffset);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                           int* endOffset) const override {
    return around(offset, type, -1, startOffset, endOffset);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                          int* endOffset) const override {
    return around(offset, type, 1, startOffset, endOffset);
  }
  // Positions are known by line only: a one-pixel-wide box at the left margin stands for any
  // character of the line. For a line scrolled out above the view, y is negative.
  QRect characterRect(int offset) const override {
    const int line = view()->lineAtOffset(offset);
    const int y = (line - view()->firstVisibleLine()) * view()->rowHeight() + kTableMargin;
    const QPoint topLeft = view()->viewport()->mapToGlobal(QPoint(kTableMargin, y));
    return {topLeft, QSize(1, view()->rowHeight())};
  }
  // The x coordinate is not used: a point gives the start of the line it falls on, and -1 when it
  // lies below the last line.
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    const int line = view()->firstVisibleLine() + (local.y() - kTableMargin) / view()->rowHeight();
    if (line < 0 || line >= view()->lineCount()) return -1;
    return static_cast<int>(view()->offsetOfLine(line));
  }
  // The scrolling is done by ensureVisible inside setSelection, so the line shown also becomes the
  // selection.
  void scrollToSubstring(int startIndex, int) override {
    const int line = view()->lineAtOffset(startIndex);
    view()->setSelection(line, line);
  }
  // The text has no formatting to report, so the run is empty.
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

 private:
  // The line (or character, or word) at, before or after `offset`.
  QString around(int offset, QAccessible::TextBoundaryType type, int step, int* startOffset,
                 int* endOffset) const {
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    if (type == QAccessible::NoBoundary) {
      // The whole text has nothing before or after it; both offsets stay -1.
      if (step != 0) return {};
      *startOffset = 0;
      *endOffset = count;
      return view()->accessibleText();
    }
    if (type == QAccessible::CharBoundary) {
      const int at = offset + step;
      if (at < 0 || at >= count) return {};
      *startOffset = at;
      *endOffset = at + 1;
      return text(at, at + 1);
    }
    // An offset equal to the character count is valid and falls on the last line. The step is
    // added after the clamp, so asking before the first line or after the last gives an index the
    // next test turns away, as does an empty table.
    int line = view()->lineAtOffset(std::clamp(offset, 0, std::max(0, count))) + step;
    if (line < 0 || line >= view()->lineCount()) return {};
    const qsizetype start = view()->offsetOfLine(line);
    const QString lineText = view()->line(line);
    if (type == QAccessible::WordBoundary && step == 0) {
      // The finder works within one line, so positions are relative to `start` until the end.
      // toNextBoundary goes on from where the first search stopped: in "12\t34", position 4 goes
      // back to 3, then on to 5, giving "34". A result of -1 means no boundary was found, and the
      // line's edge is used.
      QTextBoundaryFinder finder(QTextBoundaryFinder::Word, lineText);
      finder.setPosition(std::clamp<qsizetype>(offset - start, 0, lineText.size()));
      qsizetype from = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
      if (from < 0) from = 0;
      qsizetype to = finder.toNextBoundary();
      if (to < 0) to = lineText.size();
      *startOffset = static_cast<int>(start + from);
      *endOffset = static_cast<int>(start + to);
      return lineText.mid(from, to - from);
    }
    *startOffset = static_cast<int>(start);
    *endOffset = static_cast<int>(start + lineText.size());
    return lineText;
  }
};

// Qt passes the class name from the meta-object, so this string must follow any renaming of the
// class or its namespace. Returning null leaves other objects to other factories.
QAccessibleInterface* tableViewFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("norva::app::TTableView") && object && object->isWidgetType())
    return new TableViewAccessible(static_cast<TTableView*>(object));
  return nullptr;
}

}  // namespace

TTableView::TTableView(const store::RecordStore& records, QWidget* parent)
    : QAbstractScrollArea(parent), records_(records) {
  // The factory list belongs to the whole process; the static makes the first view register the
  // factory and later views skip it.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(tableViewFactory);
    return true;
  }();
  (void)factoryInstalled;
  // With both bars always shown, the viewport keeps its size when lines are added, so a new scroll
  // range cannot trigger a resize.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  horizontalScrollBar()->setSingleStep(20);
  // The context menu's entries, also offered to a menu the window builds.
  auto* copyAction = new QAction(QStringLiteral("Copier"), this);
  connect(copyAction, &QAction::triggered, this, [this] { copy(); });
  addAction(copyAction);
  auto* allAction = new QAction(QStringLiteral("Tout sélectionner"), this);
  connect(allAction, &QAction::triggered, this, [this] { selectAll(); });
  addAction(allAction);
  refresh_.setSingleShot(true);
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, &TTableView::refresh);
  connect(&records_, &store::RecordStore::lineAppended, this, &TTableView::onLineAppended);
  connect(&records_, &store::RecordStore::cleared, this, &TTableView::onCleared);
  // Comes before updateScrollBars, which divides by the row height. Lines already in the store
  // send no lineAppended to this view, so they are measured here.
  updateMetrics();
  for (int i = 0; i < lineCount(); ++i) widestLine_ = std::max(widestLine_, widthOf(line(i)));
  updateScrollBars();
}

TTableView::~TTableView() = default;

QString TTableView::line(int index) const {
  return store::displayText(records_.line(index));
}

QStringList TTableView::lines() const {
  QStringList out;
  out.reserve(lineCount());
  for (int i = 0; i < lineCount(); ++i) out << line(i);
  return out;
}

// The anchor stays where the selection began and the cursor is the end that moves, so either may
// be the higher line. A negative cursor means no selection.
int TTableView::selectionFirst() const {
  return cursor_ < 0 ? -1 : std::min(anchor_, cursor_);
}

int TTableView::selectionLast() const {
  return cursor_ < 0 ? -1 : std::max(anchor_, cursor_);
}

void TTableView::setSelection(int anchor, int cursor) {
  const int n = lineCount();
  if (cursor < 0 || n == 0) {
    anchor_ = cursor_ = -1;
  } else {
    anchor_ = std::clamp(anchor < 0 ? cursor : anchor, 0, n - 1);
    cursor_ = std::clamp(cursor, 0, n - 1);
    ensureVisible(cursor_);
  }
  viewport()->update();
  // Computing the offsets walks the table from its start, so it is done only when an assistive
  // tool is listening.
  if (QAccessible::isActive() && cursor_ >= 0) {
    QAccessibleTextSelectionEvent event(
        this, static_cast<int>(offsetOfLine(selectionFirst())),
        static_cast<int>(offsetOfLine(selectionLast()) + line(selectionLast()).size()));
    QAccessible::updateAccessibility(&event);
  }
}

void TTableView::selectAll() {
  if (lineCount() > 0) setSelection(0, lineCount() - 1);
}

QString TTableView::selectedText() const {
  if (cursor_ < 0) return {};
  QStringList lines;
  for (int i = selectionFirst(); i <= selectionLast(); ++i) lines << line(i);
  return lines.join(QLatin1Char('\n'));
}

// Without a selection the clipboard keeps what it held.
void TTableView::copy() const {
  if (cursor_ >= 0) QGuiApplication::clipboard()->setText(selectedText());
}

QString TTableView::accessibleText() const {
  return lines().join(QLatin1Char('\n'));
}

// Each line counts one more for the newline that joins it to the next: "ab", "cde", "f" start at
// 0, 3 and 7. Lengths are those of the stored lines, so the offsets fit accessibleText only as
// long as displayText keeps a line's length. The cost grows with `index`.
qsizetype TTableView::offsetOfLine(int index) const {
  qsizetype offset = 0;
  for (int i = 0; i < index && i < lineCount(); ++i) offset += records_.line(i).size() + 1;
  return offset;
}

int TTableView::lineAtOffset(qsizetype offset) const {
  qsizetype start = 0;
  for (int i = 0; i < lineCount(); ++i) {
    const qsizetype end = start + records_.line(i).size();
    if (offset <= end) return i;
    start = end + 1;
  }
  return std::max(0, lineCount() - 1);
}

// The vertical bar counts in lines, not pixels, so its value is a line index.
int TTableView::firstVisibleLine() const {
  return verticalScrollBar()->value();
}

void TTableView::updateMetrics() {
  // At least 1, as the row height is a divisor in scrolling, painting and mouse handling.
  rowHeight_ = std::max(1, fontMetrics().lineSpacing());
}

int TTableView::widthOf(const QString& text) const {
  // Advance of the text with its TABs expanded to the table's tab stops.
  const QFontMetrics metrics = fontMetrics();
  int x = 0;
  qsizetype from = 0;
  for (;;) {
    const qsizetype tab = text.indexOf(QLatin1Char('\t'), from);
    if (tab < 0) return x + metrics.horizontalAdvance(text.mid(from));
    x += metrics.horizontalAdvance(text.mid(from, tab - from));
    // Goes to the next stop strictly after x: with stops every 50, 30 goes to 50, and 50 goes to
    // 100. paintEvent sets the same stop distance; if the two differed, the horizontal range would
    // not fit the drawn text.
    x = (x / kTableTabStop + 1) * kTableTabStop;
    from = tab + 1;
  }
}

void TTableView::updateScrollBars() {
  const int visibleRows = std::max(1, (viewport()->height() - kTableMargin) / rowHeight_);
  QScrollBar* v = verticalScrollBar();
  v->setRange(0, std::max(0, lineCount() - visibleRows));
  v->setPageStep(visibleRows);
  v->setSingleStep(1);
  QScrollBar* h = horizontalScrollBar();
  h->setRange(0, std::max(0, widestLine_ + 2 * kTableMargin - viewport()->width()));
  h->setPageStep(viewport()->width());
}

void TTableView::onLineAppended(qsizetype index) {
  // Lines arriving in a burst (a restore, a client catching up) are shown together: the view
  // catches up at most every kRefreshMs, so an append costs the same whatever the table's length
  // and the screen is redrawn a bounded number of times a second.
  if (pendingFrom_ < 0) pendingFrom_ = static_cast<int>(index);
  // A running timer is left alone: restarting it at each line would put the refresh off for as
  // long as lines kept coming.
  if (!refresh_.isActive()) refresh_.start();
}

void TTableView::refresh() {
  if (pendingFrom_ < 0) return;
  const int from = pendingFrom_;
  pendingFrom_ = -1;
  QScrollBar* v = verticalScrollBar();
  // A view showing the end of the table goes on showing it.
  const bool following = v->value() >= v->maximum();
  // Only the new lines are measured; the widest width never shrinks here, only on a clear or a
  // font change.
  for (int i = from; i < lineCount(); ++i) widestLine_ = std::max(widestLine_, widthOf(line(i)));
  // The new range raises the maximum, so `following` has to be read before this call.
  updateScrollBars();
  if (following) v->setValue(v->maximum());
  viewport()->update();
  if (QAccessible::isActive()) {
    // Walks from the table's start once, then adds each line's length. Each line is announced as
    // inserted at the end of the previous one, newline first: after "ab", the line "cd" is "\ncd"
    // at offset 2. The very first line has no newline and goes in at 0.
    qsizetype offset = offsetOfLine(from);
    for (int i = from; i < lineCount(); ++i) {
      const QString text = line(i);
      QAccessibleTextInsertEvent event(this, static_cast<int>(i == 0 ? 0 : offset - 1),
                                       (i == 0 ? QString() : QStringLiteral("\n")) + text);
      QAccessible::updateAccessibility(&event);
      offset += text.size() + 1;
    }
  }
}

void TTableView::onCleared() {
  widestLine_ = 0;
  // A pending index would point at lines that are gone, so the waiting refresh is dropped with it.
  pendingFrom_ = -1;
  refresh_.stop();
  anchor_ = cursor_ = -1;
  updateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
  if (QAccessible::isActive()) {
    QAccessibleTextUpdateEvent event(this, 0, QString(), QString());
    QAccessible::updateAccessibility(&event);
  }
}

void TTableView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int first = firstVisibleLine();
  const int xOffset = kTableMargin - horizontalScrollBar()->value();
  QTextOption option;
  option.setTabStopDistance(kTableTabStop);
  option.setWrapMode(QTextOption::NoWrap);
  const QRect area = event->rect();
  const int width = viewport()->width();
  const int selFirst = selectionFirst();
  const int selLast = selectionLast();
  const QPalette& pal = palette();
  // Starts at the first row the exposed area touches and stops below it or after the last line, so
  // the cost depends on the area and not on the table's length. A row cut by the bottom edge is
  // drawn too.
  for (int row = std::max(0, (area.top() - kTableMargin) / rowHeight_);; ++row) {
    const int index = first + row;
    const int y = kTableMargin + row * rowHeight_;
    if (index >= lineCount() || y > area.bottom()) break;
    const QRect rowRect(0, y, width, rowHeight_);
    const bool selected = index >= selFirst && index <= selLast && selFirst >= 0;
    if (selected) painter.fillRect(rowRect, pal.brush(QPalette::Highlight));
    painter.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter.drawText(QRectF(xOffset, y, std::max(widestLine_, width) + kTableTabStop, rowHeight_),
                     line(index), option);
  }
}

void TTableView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  QScrollBar* v = verticalScrollBar();
  // Read before the range changes, as in refresh, so that a view at the end stays there when its
  // height changes.
  const bool following = v->value() >= v->maximum();
  updateScrollBars();
  if (following) v->setValue(v->maximum());
}

// Above the first row this gives the line before the visible ones, which lets a drag past the top
// edge scroll up. The result may lie outside the table; callers clamp it.
int TTableView::lineAt(int y) const {
  if (y < kTableMargin) return firstVisibleLine() - 1;
  return firstVisibleLine() + (y - kTableMargin) / rowHeight_;
}

void TTableView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const int at = std::clamp(lineAt(event->position().toPoint().y()), 0, lineCount() - 1);
  if (lineCount() == 0) return;
  // Shift keeps the anchor and moves only the cursor; with no selection yet, the click starts one.
  const bool extend = (event->modifiers() & Qt::ShiftModifier) && cursor_ >= 0;
  setSelection(extend ? anchor_ : at, at);
}

void TTableView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || cursor_ < 0) return;
  // Dragging past the edges scrolls, one line per move.
  const int at = std::clamp(lineAt(event->position().toPoint().y()), 0, lineCount() - 1);
  setSelection(anchor_, at);
}

void TTableView::moveCursorTo(int line, bool extend) {
  if (lineCount() == 0) return;
  line = std::clamp(line, 0, lineCount() - 1);
  setSelection(extend && cursor_ >= 0 ? anchor_ : line, line);
}

void TTableView::ensureVisible(int line) {
  QScrollBar* v = verticalScrollBar();
  if (line < v->value())
    v->setValue(line);
  else if (line >= v->value() + v->pageStep())
    v->setValue(line - v->pageStep() + 1);
}

void TTableView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll)) return selectAll();
  if (event->matches(QKeySequence::Copy)) return copy();
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  const bool control = event->modifiers() & Qt::ControlModifier;
  const int page = verticalScrollBar()->pageStep();
  const int from = cursor_ < 0 ? firstVisibleLine() : cursor_;
  switch (event->key()) {
    case Qt::Key_Up:
      return moveCursorTo(cursor_ < 0 ? from : from - 1, extend);
    case Qt::Key_Down:
      return moveCursorTo(cursor_ < 0 ? from : from + 1, extend);
    case Qt::Key_PageUp:
      return moveCursorTo(from - page, extend);
    case Qt::Key_PageDown:
      return moveCursorTo(from + page, extend);
    case Qt::Key_Home:
      if (control) return moveCursorTo(0, extend);
      return horizontalScrollBar()->setValue(0);
    case Qt::Key_End:
      if (control) return moveCursorTo(lineCount() - 1, extend);
      return horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
    case Qt::Key_Left:
      // Moves by the single step set in the constructor; the cursor and selection are not touched.
      return horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    case Qt::Key_Right:
      return horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    default:
      break;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void TTableView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    updateMetrics();
    // Every width was measured in the old font. Starting again from 0 lets the range shrink as
    // well as grow.
    widestLine_ = 0;
    for (int i = 0; i < lineCount(); ++i) widestLine_ = std::max(widestLine_, widthOf(line(i)));
    updateScrollBars();
  }
}

bool TTableView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ContextMenu && contextMenuPolicy() == Qt::CustomContextMenu) {
    // The window builds the menu itself (from this view's actions); positions are the viewport's.
    emit customContextMenuRequested(static_cast<QContextMenuEvent*>(event)->pos());
    // Reports the event as handled, so the view's own menu below does not open as well.
    return true;
  }
  if (event->type() == QEvent::ContextMenu) {
    // The text box's own menu, in the window's language.
    auto* menuEvent = static_cast<QContextMenuEvent*>(event);
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("Copier"), this, [this] { copy(); });
    // Shown beside the entry for the user to read; the key itself is handled in keyPressEvent.
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(cursor_ >= 0);
    menu.addSeparator();
    QAction* all =
        menu.addAction(QStringLiteral("Tout sélectionner"), this, [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(lineCount() > 0);
    // Blocks until the menu closes, so the menu can live on the stack.
    menu.exec(menuEvent->globalPos());
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace norva::app
