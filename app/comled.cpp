// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/comled.h"

#include <QPainter>
#include <QRadialGradient>

namespace norva::app {

// Draws a round lamp from state_ alone: setState records a change and asks for a repaint, and
// paintEvent picks the colours. The signal is only kept for LedSignal to return.
TComLed::TComLed(TLedSignal signal, QColor litColor, QWidget* parent)
    : QWidget(parent), signal_(signal), lit_(litColor) {
  setFixedSize(25, 25);
  setAccessibleDescription(QStringLiteral("éteint"));
}

void TComLed::setState(TLedState state) {
  if (state_ == state) return;
  state_ = state;
  // What the lamp shows, for a screen reader.
  setAccessibleDescription(state_ == lsOn ? QStringLiteral("allumé") : QStringLiteral("éteint"));
  update();
}

void TComLed::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Centred in the 25-pixel widget (5.5 + 7 = 12.5); the half pixels put the one-pixel outline on
  // whole pixels.
  const QRectF r(5.5, 5.5, 14, 14);
  const QColor base = state_ == lsOn ? lit_ : lit_.darker(350);
  QRadialGradient g(r.center() - QPointF(2, 2), 9);
  g.setColorAt(0, state_ == lsOn ? base.lighter(170) : base.lighter(130));
  g.setColorAt(1, base);
  p.setBrush(g);
  p.setPen(QPen(QColor(60, 60, 60), 1));
  p.drawEllipse(r);
}

}  // namespace norva::app
