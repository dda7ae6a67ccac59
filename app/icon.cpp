// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <utility>
#include <vector>

namespace norva::app {
namespace {

// Paints the trefoil from shapes measured as fractions of the side, so it needs no image file and
// keeps its proportions at each size. Painting and pixmap requests go through one list of finished
// drawings in the engine, keyed by side length alone. Mode and state are ignored, so a disabled
// icon looks like a normal one.
QPixmap drawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  p.setPen(QPen(Qt::black, s / 32.0));
  p.setBrush(QColor(255, 205, 0));
  p.drawEllipse(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  const QPointF c(s / 2, s / 2);
  const qreal outer = s * 0.40;
  const qreal inner = s * 0.12;
  for (int i = 0; i < 3; ++i) {
    // Qt counts degrees counter-clockwise from three o'clock: the blades start at 60, 180 and 300,
    // so the first spans 60 to 120 and points straight up.
    const qreal start = 90 - 30 + i * 120;  // blades at 60 degrees wide, 120 apart
    QPainterPath blade;
    blade.arcMoveTo(QRectF(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer), start);
    blade.arcTo(QRectF(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer), start, 60);
    // Swept backwards, from start + 60 to start, so the outline doesn't cross itself; arcTo adds
    // the straight side leading here.
    blade.arcTo(QRectF(c.x() - inner, c.y() - inner, 2 * inner, 2 * inner), start + 60, -60);
    blade.closeSubpath();
    p.drawPath(blade);
  }
  p.drawEllipse(c, s * 0.07, s * 0.07);
  return pixmap;
}

// Draws each size the first time it is asked for: a window that is never shown in a task bar or
// title bar costs nothing at start-up.
class TrefoilEngine : public QIconEngine {
 public:
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    // The drawing is square: 40x24 gives 24, and an empty size still gives 1.
    const int side = qMax(1, qMin(size.width(), size.height()));
    for (const auto& [drawn, pixmap] : drawn_)
      if (drawn == side) return pixmap;
    drawn_.push_back({side, drawIcon(side)});
    return drawn_.back().second;
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (int side : kSizes) sizes.append(QSize(side, side));
    return sizes;
  }
  QIconEngine* clone() const override { return new TrefoilEngine(*this); }
  QString key() const override { return QStringLiteral("NorvaTrefoil"); }

 private:
  static constexpr int kSizes[] = {16, 24, 32, 48, 64, 128};
  std::vector<std::pair<int, QPixmap>> drawn_;
};

}  // namespace

QIcon norvaIcon() {
  // QIcon takes ownership of the engine and deletes it.
  return QIcon(new TrefoilEngine);
}

}  // namespace norva::app
