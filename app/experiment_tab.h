// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <QtCharts/QChartView>
#include <vector>

#include "app/run_labels.h"
#include "store/record_store.h"
#include "web/experiment_view.h"

class QChart;
class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QPainter;
class QValueAxis;
class QLogValueAxis;
class QScatterSeries;
class QLineSeries;

namespace norva::app {

// The plot window's « Expérience »: the experiment chosen (caractère aléatoire, décroissance,
// absorption, distance), the runs and what each measured, the counts with the fitted curve (each
// run drawn on its own; a logarithmic scale on request), the results with their uncertainties
// and the fit's verdict, and the dead time τ the counts are corrected for. The numbers and texts
// are those of the class page (web/experiment_view.h).
//
// The fit is made again as readings come, off a reading's path: a reading only marks the
// analysis stale; the plot window's next turn (readingsSettled) starts a short timer, and one fit
// follows however many readings came meanwhile, while the tab is shown. That fit runs on a
// worker thread, on a copy of the runs; its result is shown when it is ready.
class ExperimentTab : public QWidget {
  Q_OBJECT
 public:
  explicit ExperimentTab(store::RecordStore& records, QWidget* parent = nullptr);
  ~ExperimentTab() override;

  // The last analysis shown.
  const web::ExperimentReport& report() const { return report_; }
  // Fits now, on this thread (normally done on a worker once readings have settled, while the
  // tab is shown). A fit still running on the worker is then not shown.
  void refit();
  // Readings came since the last fit: the fit follows after kRefitDelayMs, if the tab is shown.
  // The plot window calls it once per turn of the event loop after readings, never a reading's
  // own handler.
  void readingsSettled();
  // Whether the results shown follow every reading so far (no fit waiting nor running).
  bool upToDate() const { return !dirty_ && !fitting_; }
  // The analysis as a picture, as « Enregistrer l'image… » saves it and « Copier » copies it:
  // the chart, and under it the experiment's title and results.
  QImage chartImage();
  // Writes that picture to `path`: SVG when the name ends in ".svg", PNG otherwise. Throws
  // norva::Exception with a French message when the file cannot be written.
  void saveImage(const QString& path);
  // The results as « Copier » copies them: the experiment's title, then its results.
  QString resultsText();
  // Writes the analysis to `path`: CSV (';', decimal comma, UTF-8 with a byte order mark) when
  // the name ends in ".csv", text otherwise. Throws norva::Exception with a French message when
  // the file cannot be written.
  void exportAnalysis(const QString& path);

  // Handlers.
  void CopierClick();
  void EnregistrerImageClick();
  void ExporterClick();

  // Delay between a reading and the fit it brings.
  static constexpr int kRefitDelayMs = 250;

  QComboBox* Choix;
  QCheckBox* EchelleLog;
  QDoubleSpinBox* TempsMort;
  QChartView* ExperienceView;
  QLabel* Resultats;
  RunLabelsPanel* Essais;
  QPushButton* Copier;
  QPushButton* EnregistrerImage;
  QPushButton* Exporter;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void scheduleRefit();
  // Starts a fit on the worker (one at a time; another follows if readings came meanwhile).
  void refitInBackground();
  void showReport(web::ExperimentReport report);
  // The picture's size (logical pixels) and its drawing: the chart, the results under it.
  QSize pictureSize() const;
  void paintPicture(QPainter& painter, const QSize& size);
  void draw();
  // Puts as many buttons on a row as the tab's width shows whole (three, two, or one).
  void arrangeButtons();

  store::RecordStore& records_;
  web::ExperimentReport report_;
  QTimer refitTimer_;
  QGridLayout* buttons_ = nullptr;
  int buttonColumns_ = 0;
  // The rows above the chart and the results beside (or above) the runs, laid out by width.
  QHBoxLayout* topRow_ = nullptr;
  QHBoxLayout* scaleRow_ = nullptr;
  QBoxLayout* lowerLayout_ = nullptr;
  QLabel* choixLabel_ = nullptr;
  bool scaleOnTop_ = true;
  bool dirty_ = true;
  bool fitting_ = false;
  // Which fit is the latest asked for: a fit that a later one overtook is not shown.
  quint64 generation_ = 0;
  // Last member: waits for a fit still running before the tab it reports to goes.
  QThreadPool worker_;
  QChart* chart_ = nullptr;
  QValueAxis* x_ = nullptr;
  QValueAxis* y_ = nullptr;
  QLogValueAxis* logY_ = nullptr;
  // The series drawn, kept from one refit to the next while they still fit the report.
  std::vector<QScatterSeries*> runSeries_;
  QLineSeries* fitSeries_ = nullptr;
  bool drawn_ = false;
  bool drawnLog_ = false;
};

}  // namespace norva::app
