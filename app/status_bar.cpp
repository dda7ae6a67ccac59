#include "app/status_bar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace norva::app {

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(25);
}

void TStatusBar::setPanels(QList<Panel> panels) {
  panels_ = std::move(panels);
  update();
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  int left = 0;
  for (int i = 0; i < panels_.size(); ++i) {
    const bool last = i == panels_.size() - 1;
    const int width = last ? std::max(panels_[i].width, this->width() - left) : panels_[i].width;
    const QRect frame(left, 2, width - 2, height() - 3);
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(frame.topLeft(), frame.topRight());
    p.drawLine(frame.topLeft(), frame.bottomLeft());
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(frame.bottomLeft(), frame.bottomRight());
    p.drawLine(frame.topRight(), frame.bottomRight());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(frame.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, panels_[i].text);
    left += width;
  }
}

}  // namespace norva::app
