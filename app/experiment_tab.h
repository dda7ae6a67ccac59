// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtCharts/QChartView>
#include <vector>

#include "app/run_labels.h"
#include "store/record_store.h"
#include "web/experiment_view.h"

class QChart;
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
// The fit is made again as readings come, off a reading's path: a reading only starts a short
// timer, and one fit follows however many readings came meanwhile, while the tab is shown.
class ExperimentTab : public QWidget {
  Q_OBJECT
 public:
  explicit ExperimentTab(store::RecordStore& records, QWidget* parent = nullptr);
  ~ExperimentTab() override;

  // The last analysis shown.
  const web::ExperimentReport& report() const { return report_; }
  // Fits now (normally done once readings have settled, while the tab is shown).
  void refit();
  // The chart as a picture, as « Enregistrer l'image… » saves it.
  QImage chartImage();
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

 private:
  void scheduleRefit();
  void draw();

  store::RecordStore& records_;
  web::ExperimentReport report_;
  QTimer refitTimer_;
  bool dirty_ = true;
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
