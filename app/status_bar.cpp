// SPDX-License-Identifier: GPL-3.0-or-later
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
  qDeleteAll(labels_);
  labels_.clear();
  for (const Panel& panel : panels_) {
    auto* label = new QLabel(panel.text, this);
    label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    // Under the lamps and state texts placed on the bar later.
    label->lower();
    labels_.append(label);
  }
  // Placed before they are shown: a label shown without a size of its own would first lay its
  // text out to size itself, only to be moved into its panel.
  placeLabels();
  for (QLabel* label : std::as_const(labels_)) label->show();
  update();
}

QRect TStatusBar::panelFrame(int index) const {
  int left = 0;
  for (int i = 0; i < index; ++i) left += panels_[i].width;
  const bool last = index == panels_.size() - 1;
  const int width =
      last ? std::max(panels_[index].width, this->width() - left) : panels_[index].width;
  return {left, 2, width - 2, height() - 3};
}

void TStatusBar::placeLabels() {
  for (int i = 0; i < labels_.size(); ++i)
    labels_[i]->setGeometry(panelFrame(i).adjusted(3, 0, -2, 0));
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeLabels();
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  for (int i = 0; i < panels_.size(); ++i) {
    const QRect frame = panelFrame(i);
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(frame.topLeft(), frame.topRight());
    p.drawLine(frame.topLeft(), frame.bottomLeft());
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(frame.bottomLeft(), frame.bottomRight());
    p.drawLine(frame.topRight(), frame.bottomRight());
  }
}

}  // namespace norva::app
