#pragma once

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QWidget>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include "app/plot_loader.h"
#include "stats/count_statistics.h"
#include "store/record_store.h"

namespace norva::app {

// The window « Graphique et statistiques »: the counts against time with their mean and the
// band mean ± s, the histogram of the counts under the Poisson law of the same mean, and the
// statistics of the series since the last « Nouvelle Acquisition ». It follows the record store
// line by line (a constant cost per record, even while hidden) and redraws once per turn of the
// event loop while shown; a redraw costs the same whatever the length of the series.
class TFormGraphique : public QWidget {
  Q_OBJECT
 public:
  explicit TFormGraphique(const store::RecordStore& records, QWidget* parent = nullptr);
  ~TFormGraphique() override;

  const stats::CountSeries& series() const { return series_; }

  // Redraws the charts and the statistics now (normally done after each change, once the event
  // loop turns).
  void refresh();
  // The two charts as one picture, as « Enregistrer l'image… » saves it.
  QImage plotImage();
  // Writes the charts to `path`: SVG when the name ends in ".svg", PNG otherwise. Throws
  // norva::Exception with a French message when the file cannot be written.
  void saveImage(const QString& path);

  // Handlers.
  void CopierClick();
  void EnregistrerImageClick();

  // Controls.
  QSplitter* Charts;
  QChartView* CountsView;
  QChartView* HistogramView;
  QLabel* Statistiques;
  QPushButton* Copier;
  QPushButton* EnregistrerImage;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildCharts();
  void rescan();
  void onLineAppended(qsizetype index);
  void onCleared();
  void scheduleRefresh();
  void refreshCounts();
  void refreshHistogram();

  const store::RecordStore& records_;
  stats::CountSeries series_;
  qsizetype nextLine_ = 0;
  bool dirty_ = true;
  QTimer refreshTimer_;

  QChart* countsChart_ = nullptr;
  QLineSeries* counts_ = nullptr;
  // Many records per pixel column: each column's smallest to largest count, as one filled shape.
  QLineSeries* columnMax_ = nullptr;
  QLineSeries* columnMin_ = nullptr;
  QAreaSeries* columnRange_ = nullptr;
  QLineSeries* mean_ = nullptr;
  QLineSeries* bandUpper_ = nullptr;
  QLineSeries* bandLower_ = nullptr;
  QAreaSeries* band_ = nullptr;
  QValueAxis* countsX_ = nullptr;
  QValueAxis* countsY_ = nullptr;

  QChart* histogramChart_ = nullptr;
  QBarSeries* bars_ = nullptr;
  QBarSet* observed_ = nullptr;
  QLineSeries* law_ = nullptr;
  QScatterSeries* lawPoints_ = nullptr;
  QBarCategoryAxis* histogramX_ = nullptr;
  QValueAxis* histogramY_ = nullptr;
};

}  // namespace norva::app

// The library's one entry point (see plot_loader.h): the program finds it by name.
extern "C" Q_DECL_EXPORT norva::app::PlotWindow norva_make_plot_window(
    const norva::store::RecordStore& records, QWidget* parent);
