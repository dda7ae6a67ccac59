#pragma once

#include <QStringList>
#include <QWidget>

namespace norva::app {

// A status bar with fixed-width panels, the last one reaching the right edge.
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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<Panel> panels_;
};

}  // namespace norva::app
