// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointF>
#include <QString>
#include <optional>
#include <vector>

#include "stats/experiment.h"

namespace norva::store {
class RecordStore;
}

namespace norva::web {

// The table's runs as the analyses take them: each run of the store with its label, its count
// records (lines whose count is not a whole number, or that cover several poll periods, left
// out) and its poll period (the smallest step of its times, the first time included: the reply
// to a run's first poll carries one period). Lines before the first run belong to none.
std::vector<stats::Run> experimentRuns(const store::RecordStore& records);

// What the plot window's « Expérience » and the class page show of one experiment: the same
// numbers and texts for both, made by this one function.
struct ExperimentReport {
  stats::Experiment experiment = stats::Experiment::Random;
  bool ok = false;  // a fit (or statistics) to show; otherwise `text` says why not
  QString title;    // « Décroissance radioactive »…
  QString text;     // the results, one fact per line, French numbers
  QString csv;      // the export: ';' between columns, decimal comma
  QString xTitle;   // the chart's axes
  QString yTitle;
  // The points of each run, drawn each on its own (never joined from one run to the next).
  struct RunPoints {
    QString name;  // « Essai 2 : Source »
    int run = -1;  // index among the table's runs
    std::vector<QPointF> points;
  };
  std::vector<RunPoints> runs;
  // The fitted curve over the points, and its name in the legend; empty without a fit.
  QString fitName;
  std::vector<QPointF> fit;
  // The fit's main result (T½, μ…) for who wants the number itself; none without a fit.
  std::optional<stats::Estimate> headline;
  QString headlineText;  // « T½ = 153 s (68 % : 149 à 158 s) »
};

ExperimentReport analyseExperiment(const std::vector<stats::Run>& runs,
                                   stats::Experiment experiment,
                                   const stats::AnalysisSettings& settings = {});

// The same on the table itself, corrected for the dead time the table's analyses use: what the
// window and the page both show.
ExperimentReport analyseTable(const store::RecordStore& records, stats::Experiment experiment);

// The report as the class page reads it (JSON): {"cle","titre","ok","texte","axeX","axeY",
// "essais":[{"nom","points":[[x,y],…]}],"ajustement":{"nom","points":[…]},"resultat"}. Each
// run keeps at most `maxPoints` of its points, spread evenly over it.
QByteArray reportJson(const ExperimentReport& report, int maxPoints = 1000);

// The experiment's key in a URL or a setting ("aleatoire", "decroissance", "absorption",
// "distance") and back.
QString experimentKey(stats::Experiment experiment);
std::optional<stats::Experiment> experimentFromKey(QStringView key);

}  // namespace norva::web
