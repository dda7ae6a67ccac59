// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QList>
#include <QStringList>
#include <QWidget>

namespace norva::app {

// A status bar with fixed-width panels, the last one reaching the right edge. Each panel's text
// is a label of its own, so that a screen reader can read it.
class TStatusBar : public QWidget {
  Q_OBJECT
 public:
  explicit TStatusBar(QWidget* parent = nullptr);
  struct Panel {
    QString text;
    int width;
  };
  void setPanels(QList<Panel> panels);
  const QList<Panel>& panels() const { return panels_; }
  // The label showing panel `index`'s text.
  QLabel* panelLabel(int index) const { return labels_.value(index); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect panelFrame(int index) const;
  void placeLabels();

  QList<Panel> panels_;
  QList<QLabel*> labels_;
};

}  // namespace norva::app
