// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QRect>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <optional>

#include "app/experiment_tab.h"
#include "app/plot_loader.h"
#include "stats/count_statistics.h"
#include "stats/plot_axes.h"
#include "store/record_store.h"

namespace norva::app {

// Where the window's place and size are kept, in HKEY_CURRENT_USER: DWORD values Left and Top
// (its frame's position on the desktop, signed) and Width and Height (its inside).
inline constexpr char kPlotSettingsKey[] = "Software\\Norva\\Graphique";
inline constexpr QSize kPlotDefaultSize{960, 620};
// The narrowest still of use (charts over the statistics): beside a centred main window on a
// 1024-pixel-wide school screen there are about 280 pixels.
inline constexpr QSize kPlotMinimumSize{260, 360};
// From this width of a tab on, the statistics go beside the charts; below it, under them.
inline constexpr int kPlotSideBySideWidth = 640;
// Between the main window and the plot window.
inline constexpr int kPlotGap = 8;

// Where the plot window goes, as a frame rectangle on the desktop. `room` is the screen's free
// area, `main` the main window's frame, `controls` the main window's controls it must leave
// visible (menu bar, « Lancer », « Arrêter »), `wanted` the frame size wished for and `minimum`
// the smallest still of use. In order:
// 1. a place remembered from before, if it is on the screen and covers none of the controls;
// 2. beside the main window at the size wished for: right, left, below, above, in that order;
// 3. beside it, smaller (not below `minimum`): the side with the most room; narrower than
//    wished, it is taller (as tall as the side allows, up to the area wished for);
// 4. over the main window but clear of the controls (below them, or beside them), covering as
//    little of the main window as it can (the program passes every control of its window);
// 5. the screen is too small for any of that: at the right of the screen.
QRect placePlotWindow(const QRect& room, const QRect& main, const QList<QRect>& controls,
                      const QSize& wanted, const QSize& minimum,
                      const std::optional<QRect>& remembered = std::nullopt);

// The window « Graphique et statistiques », in tabs. The first, « Caractère aléatoire »: the
// counts against time with their mean and the band mean ± s, the histogram of the counts under
// the Poisson law of the same mean, and the statistics of the series since the last « Nouvelle
// Acquisition » (beside the charts in a wide window, under them in a narrow one). It follows the
// record store line by line (a constant cost per record, even while hidden) and redraws once per
// turn of the event loop while shown; a redraw costs the same whatever the length of the series.
class TFormGraphique : public QWidget {
  Q_OBJECT
 public:
  explicit TFormGraphique(store::RecordStore& records, QWidget* parent = nullptr);
  ~TFormGraphique() override;

  const stats::CountSeries& series() const { return series_; }

  // Redraws the charts and the statistics now (normally done after each change, once the event
  // loop turns).
  void refresh();
  // The picture of the tab shown, as its « Enregistrer l'image… » saves it: the two charts of
  // « Caractère aléatoire », or the analysis of « Expérience » (its chart and results).
  QImage plotImage();
  // Writes that picture to `path`: SVG when the name ends in ".svg", PNG otherwise. Throws
  // norva::Exception with a French message when the file cannot be written.
  void saveImage(const QString& path);

  // Handlers.
  void CopierClick();
  void EnregistrerImageClick();

  // Controls. Another view of the table is one more page of `Onglets` (addTab); « Expérience »
  // is the experiments' page.
  QTabWidget* Onglets;
  QWidget* CaractereAleatoire;
  ExperimentTab* Experience;
  QSplitter* Charts;
  QChartView* CountsView;
  QChartView* HistogramView;
  QLabel* Statistiques;
  QPushButton* Copier;
  QPushButton* EnregistrerImage;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildCharts();
  // Statistics beside the charts or under them, after the window's width.
  void arrangeRandomTab(int windowWidth);
  void rescan();
  void onLineAppended(qsizetype index);
  void onSeveralPeriodsMarked(qsizetype index);
  void onCleared();
  // The first showing: the remembered place, or beside the main window.
  void placeOnScreen();
  // Keeps the place and size in the user's settings (quietly: a place is not worth a box).
  void rememberGeometry();
  void scheduleRefresh();
  void refreshCounts();
  void refreshHistogram();

  const store::RecordStore& records_;
  stats::CountSeries series_;
  qsizetype nextLine_ = 0;
  bool dirty_ = true;
  QTimer refreshTimer_;
  bool placed_ = false;
  // Moving or resizing writes the place once the user has let go, not at every step.
  QTimer rememberTimer_;
  QBoxLayout* randomLayout_ = nullptr;
  QWidget* side_ = nullptr;
  std::optional<bool> sideBySide_;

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
  // Axes whose ticks and labels are ours (plot_axes.h): whole numbers the French way.
  QCategoryAxis* countsX_ = nullptr;
  QCategoryAxis* countsY_ = nullptr;

  QChart* histogramChart_ = nullptr;
  QBarSeries* bars_ = nullptr;
  QBarSet* observed_ = nullptr;
  QLineSeries* law_ = nullptr;
  QScatterSeries* lawPoints_ = nullptr;
  // Drawn in bars: bar b is centred on b.
  QCategoryAxis* histogramX_ = nullptr;
  QCategoryAxis* histogramY_ = nullptr;
};

}  // namespace norva::app

// The library's one entry point (see plot_loader.h): the program finds it by name.
extern "C" Q_DECL_EXPORT norva::app::PlotWindow norva_make_plot_window(
    norva::store::RecordStore& records, QWidget* parent);
