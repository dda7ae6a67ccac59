// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/experiment_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

#include "stats/count_statistics.h"
#include "store/record_store.h"

namespace norva::web {

namespace {

// Turns the recorded lines of a measurement table into an analysed experiment and then into JSON.
// experimentRuns parses the stored lines into runs, analyseExperiment hands them to the analysis
// of the chosen experiment and gathers points, texts, CSV and fitted curve, and reportJson thins
// the points and serialises the result; analyseTable chains the first two. The order of the runs
// must be kept throughout, because positions in the list both number the runs on screen and tell
// which run a decay fit used.
stats::RunKind statsKind(store::RunKind kind) {
  switch (kind) {
    case store::RunKind::Background:
      return stats::RunKind::Background;
    case store::RunKind::Source:
      return stats::RunKind::Source;
    case store::RunKind::Screen:
      return stats::RunKind::Screen;
    case store::RunKind::Distance:
      return stats::RunKind::Distance;
    case store::RunKind::Unlabelled:
      break;
  }
  return stats::RunKind::Unlabelled;
}

// The index counts from 0 and the name from 1: an unlabelled run at index 2 is just "Essai 3".
// Screens and distances add their measured value, while the default branch adds the kind's label
// for background and source.
QString runName(const stats::Run& run, int index) {
  QString name = QStringLiteral("Essai %1").arg(index + 1);
  switch (run.kind) {
    case stats::RunKind::Screen:
      name += QStringLiteral(" : écran %1 mm").arg(stats::frenchNumber(run.thicknessMm, 2));
      if (!run.material.isEmpty()) name += QStringLiteral(" (%1)").arg(run.material);
      break;
    case stats::RunKind::Distance:
      name += QStringLiteral(" : %1 cm").arg(stats::frenchNumber(run.distanceCm, 1));
      break;
    case stats::RunKind::Unlabelled:
      break;
    default:
      name += QStringLiteral(" : ") + stats::runKindLabel(run.kind);
  }
  return name;
}

bool finite(const QPointF& p) {
  return std::isfinite(p.x()) && std::isfinite(p.y());
}

// The rate of a whole run (counts over its time), one point against `x`.
std::optional<QPointF> runRate(const stats::Run& run, double x) {
  qint64 counts = 0;
  for (const stats::RunRecord& r : run.records) counts += r.counts;
  // Time is the number of records times the period, not last time minus first: 10 records of 2 s
  // with 300 counts give 300 / 20 = 15 per second. Lines that experimentRuns left out therefore
  // weigh on neither the counts nor the time.
  const double seconds = double(run.records.size()) * run.period;
  // A run without records has no rate; returning nothing avoids a division by zero and leaves the
  // point off the plot.
  if (seconds <= 0) return std::nullopt;
  return QPointF(x, double(counts) / seconds);
}

// `f` sampled over [x0, x1], finite points only.
template <typename F>
std::vector<QPointF> sample(double x0, double x1, F f, int points = 120) {
  std::vector<QPointF> out;
  // Written as a negation so that a NaN bound is refused too. A range of zero width, as from a
  // single measured point, gives no curve.
  if (!(x1 > x0)) return out;
  // Both ends are included, so the default 120 steps give up to 121 points; from 0 to 60 they are
  // 0.5 apart.
  for (int i = 0; i <= points; ++i) {
    const double x = x0 + (x1 - x0) * i / points;
    const QPointF p(x, f(x));
    if (finite(p)) out.push_back(p);
  }
  return out;
}

// Runs of other kinds are skipped but still counted: if a screen run comes first and a source run
// second, the source keeps the name "Essai 2" and index 1.
void addRunsOfKind(ExperimentReport& report, const std::vector<stats::Run>& runs,
                   std::initializer_list<stats::RunKind> kinds) {
  for (int i = 0; i < int(runs.size()); ++i) {
    const stats::Run& run = runs[std::size_t(i)];
    if (std::find(kinds.begin(), kinds.end(), run.kind) == kinds.end()) continue;
    ExperimentReport::RunPoints points{runName(run, i), i, {}};
    for (const stats::RunRecord& r : run.records) points.points.emplace_back(r.t, double(r.counts));
    report.runs.push_back(std::move(points));
  }
}

void withDeadTime(QString& text, const stats::FitOutcome& outcome,
                  const stats::AnalysisSettings& settings) {
  // Said wherever it changed the numbers shown.
  if (settings.deadTimeMicroseconds > 0 && !text.contains(QStringLiteral("temps mort")) &&
      !text.contains(QStringLiteral("Temps mort")) && outcome.ok)
    text += QStringLiteral("\nTemps mort τ = %1 µs : coups corrigés avant l'ajustement.")
                .arg(stats::frenchNumber(settings.deadTimeMicroseconds, 1));
}

}  // namespace

// Gives exactly one run for each stored run, in the same order and even when no line could be
// used, so that an index means the same run on both sides.
std::vector<stats::Run> experimentRuns(const store::RecordStore& records) {
  std::vector<stats::Run> out;
  const auto& runs = records.runs();
  out.reserve(runs.size());
  for (qsizetype r = 0; r < qsizetype(runs.size()); ++r) {
    const store::Run& source = runs[std::size_t(r)];
    stats::Run run;
    run.kind = statsKind(source.label.kind);
    run.thicknessMm = source.label.thicknessMm;
    run.material = source.label.material;
    run.distanceCm = source.label.distanceCm;
    // The period is not read from the store but found as the smallest positive step between timed
    // lines, the first line's own time counting as a step from 0. Times 10, 20, 40 give steps 10,
    // 10, 20 and so a period of 10; the gap does not stretch it.
    double period = 0;
    qint64 previous = 0;
    bool first = true;
    const qsizetype end = records.runEnd(r);
    for (qsizetype i = source.firstLine; i < end; ++i) {
      const stats::ParsedLine parsed = stats::parseLine(records.line(i), i);
      if (!parsed.hasSeconds) continue;
      const qint64 step = first ? parsed.seconds : parsed.seconds - previous;
      if (step > 0 && (period == 0 || double(step) < period)) period = double(step);
      // Updated before the filter below, so a timed line that is not kept still separates its
      // neighbours. With 20 dropped from 10, 20, 30, the steps remain 10 rather than becoming 20.
      previous = parsed.seconds;
      first = false;
      // A count gathered over several periods would look like one large count in a single period,
      // so it is left out of the records.
      if (parsed.kind != stats::LineKind::Count || records.coversSeveralPeriods(i)) continue;
      run.records.push_back({double(parsed.seconds), parsed.count});
    }
    // Without any positive step the period falls back to 1, which keeps the time in runRate above
    // zero as soon as there is a record.
    run.period = period > 0 ? period : 1;
    out.push_back(std::move(run));
  }
  return out;
}

// These keys are written into the JSON and read back by experimentFromKey, so they are identifiers
// rather than display text. The empty result is reached only by a value outside the enumeration.
QString experimentKey(stats::Experiment experiment) {
  switch (experiment) {
    case stats::Experiment::Random:
      return QStringLiteral("aleatoire");
    case stats::Experiment::Decay:
      return QStringLiteral("decroissance");
    case stats::Experiment::Absorption:
      return QStringLiteral("absorption");
    case stats::Experiment::Distance:
      return QStringLiteral("distance");
  }
  return {};
}

// Compares against experimentKey instead of repeating the strings, so both directions agree. A new
// experiment must also join this list, or its key will not be found. The match is exact, including
// letter case.
std::optional<stats::Experiment> experimentFromKey(QStringView key) {
  for (const stats::Experiment e : {stats::Experiment::Random, stats::Experiment::Decay,
                                    stats::Experiment::Absorption, stats::Experiment::Distance})
    if (key == experimentKey(e)) return e;
  return std::nullopt;
}

// Text and CSV are filled whether or not the analysis succeeded; the curve and headline are set
// only after a successful fit, and the random experiment has neither. The settings reach the three
// fits but do not affect the random case.
ExperimentReport analyseExperiment(const std::vector<stats::Run>& runs,
                                   stats::Experiment experiment,
                                   const stats::AnalysisSettings& settings) {
  ExperimentReport report;
  report.experiment = experiment;
  switch (experiment) {
    case stats::Experiment::Random: {
      report.title = QStringLiteral("Caractère aléatoire");
      report.xTitle = QStringLiteral("t (s)");
      report.yTitle = QStringLiteral("coups");
      // Every run's counts, as the statistics of the series take them.
      stats::CountStatistics all;
      QString csv = QStringLiteral("essai;type;enregistrements;moyenne;écart-type\r\n");
      for (int i = 0; i < int(runs.size()); ++i) {
        const stats::Run& run = runs[std::size_t(i)];
        stats::CountStatistics one;
        // Each count goes both into the total for the text and into the run's own line of the CSV.
        // The cast to whole seconds loses nothing for runs made by experimentRuns, whose periods
        // are whole numbers.
        for (const stats::RunRecord& r : run.records) {
          all.add(r.counts, qint64(run.period));
          one.add(r.counts, qint64(run.period));
        }
        // Each chained arg fills the lowest marker left, so the order of the calls has to follow
        // the columns. An unlabelled run leaves its type column empty.
        csv += QStringLiteral("%1;%2;%3;%4;%5\r\n")
                   .arg(i + 1)
                   .arg(run.kind == stats::RunKind::Unlabelled ? QString()
                                                               : stats::runKindLabel(run.kind))
                   .arg(one.n())
                   .arg(stats::frenchNumber(one.mean(), 3),
                        stats::frenchNumber(one.standardDeviation(), 3));
      }
      addRunsOfKind(report, runs,
                    {stats::RunKind::Unlabelled, stats::RunKind::Background, stats::RunKind::Source,
                     stats::RunKind::Screen, stats::RunKind::Distance});
      report.ok = all.n() > 0;
      report.text = report.ok ? stats::statisticsText(all)
                              : QStringLiteral("Aucune mesure : lancez une acquisition.");
      report.csv = csv;
      break;
    }
    case stats::Experiment::Decay: {
      report.title = QStringLiteral("Décroissance radioactive");
      report.xTitle = QStringLiteral("t (s)");
      report.yTitle = QStringLiteral("coups");
      const stats::DecayResult result = stats::analyseDecay(runs, settings);
      addRunsOfKind(report, runs, {stats::RunKind::Background, stats::RunKind::Source});
      report.ok = result.ok;
      report.text = stats::decayText(result);
      withDeadTime(report.text, result, settings);
      report.csv = stats::decayCsv(result);
      // The index is checked before use because it points into the caller's list; if it does not
      // fit, the report keeps its text and CSV but has no curve or headline.
      if (result.ok && result.sourceRun >= 0 && result.sourceRun < int(runs.size())) {
        const stats::Run& source = runs[std::size_t(result.sourceRun)];
        // The curve covers only the times recorded in the fitted run. An empty run gives 0 to 0,
        // for which sample returns nothing.
        const double t0 = source.records.empty() ? 0 : source.records.front().t;
        const double t1 = source.records.empty() ? 0 : source.records.back().t;
        report.fit = sample(t0, t1, [&result](double t) { return result.countsAt(t); });
        report.fitName = QStringLiteral("ajustement (maximum de vraisemblance)");
        report.headline = result.halfLife;
        report.headlineText =
            QStringLiteral("T½ = ") + stats::frenchEstimate(result.halfLife, QStringLiteral("s"));
      }
      break;
    }
    case stats::Experiment::Absorption: {
      report.title = QStringLiteral("Absorption par des écrans");
      report.xTitle = QStringLiteral("épaisseur (mm)");
      report.yTitle = QStringLiteral("coups par seconde");
      const stats::AbsorptionResult result = stats::analyseAbsorption(runs, settings);
      // Index -1 marks a series drawn from several runs, with one point for each, so it belongs to
      // no single run.
      ExperimentReport::RunPoints points{QStringLiteral("écrans (un point par essai)"), -1, {}};
      double xMax = 0;
      for (const stats::Run& run : runs)
        if (run.kind == stats::RunKind::Screen)
          if (const auto p = runRate(run, run.thicknessMm)) {
            points.points.push_back(*p);
            xMax = std::max(xMax, p->x());
          }
      report.runs.push_back(std::move(points));
      report.ok = result.ok;
      report.text = stats::absorptionText(result);
      withDeadTime(report.text, result, settings);
      report.csv = stats::absorptionCsv(result);
      if (result.ok) {
        // Starts at 0 even when no bare measurement was made, so the curve shows the rate without
        // a screen: thicknesses 2, 4 and 6 give a curve from 0 to 6.
        report.fit = sample(0, xMax, [&result](double x) { return result.rateAt(x); });
        report.fitName = QStringLiteral("ajustement (maximum de vraisemblance)");
        report.headline = result.mu;
        report.headlineText =
            QStringLiteral("μ = ") + stats::frenchEstimate(result.mu, QStringLiteral("/mm"));
      }
      break;
    }
    case stats::Experiment::Distance: {
      report.title = QStringLiteral("Influence de la distance");
      report.xTitle = QStringLiteral("distance (cm)");
      report.yTitle = QStringLiteral("coups par seconde");
      const stats::DistanceResult result = stats::analyseDistance(runs, settings);
      ExperimentReport::RunPoints points{QStringLiteral("distances (un point par essai)"), -1, {}};
      double xMin = 0;
      double xMax = 0;
      // Tells whether the bounds hold a real distance yet. Without it xMin would stay at its
      // initial 0: distances 5, 10 and 20 must give 5 to 20, not 0 to 20.
      bool any = false;
      for (const stats::Run& run : runs)
        if (run.kind == stats::RunKind::Distance)
          if (const auto p = runRate(run, run.distanceCm)) {
            points.points.push_back(*p);
            xMin = any ? std::min(xMin, p->x()) : p->x();
            xMax = any ? std::max(xMax, p->x()) : p->x();
            any = true;
          }
      report.runs.push_back(std::move(points));
      report.ok = result.ok;
      report.text = stats::distanceText(result);
      withDeadTime(report.text, result, settings);
      report.csv = stats::distanceCsv(result);
      if (result.ok) {
        // Unlike the absorption curve, this one begins at the nearest measured distance. With a
        // single distance both bounds are equal and no curve is drawn.
        report.fit = sample(xMin, xMax, [&result](double d) { return result.rateAt(d); });
        report.fitName = QStringLiteral("ajustement (maximum de vraisemblance)");
        report.headline = result.k;
        report.headlineText =
            QStringLiteral("k = ") + stats::frenchEstimate(result.k, QStringLiteral("cm²/s"));
      }
      break;
    }
  }
  // Whatever the analysis said, nothing that is not a number reaches a screen.
  for (auto& run : report.runs)
    run.points.erase(std::remove_if(run.points.begin(), run.points.end(),
                                    [](const QPointF& p) { return !finite(p); }),
                     run.points.end());
  return report;
}

// Only the dead time comes from the table; the other settings keep their defaults.
ExperimentReport analyseTable(const store::RecordStore& records, stats::Experiment experiment) {
  stats::AnalysisSettings settings;
  settings.deadTimeMicroseconds = records.deadTimeMicroseconds();
  return analyseExperiment(experimentRuns(records), experiment, settings);
}

namespace {

QJsonArray pointsJson(const std::vector<QPointF>& points, int maxPoints) {
  QJsonArray out;
  const auto n = qsizetype(points.size());
  // At least 2 points are allowed whatever the caller asks, so keep - 1 is never zero when
  // thinning. With 11 points and a limit of 4, the integer division picks indexes 0, 3, 6 and 10.
  // An empty list gives an empty array.
  const qsizetype keep = std::min<qsizetype>(n, std::max(2, maxPoints));
  for (qsizetype k = 0; k < keep; ++k) {
    // Evenly spread, the first and the last always kept.
    const qsizetype i = keep == n ? k : (keep == 1 ? 0 : k * (n - 1) / (keep - 1));
    const QPointF& p = points[std::size_t(i)];
    out.append(QJsonArray{p.x(), p.y()});
  }
  return out;
}

}  // namespace

// The limit applies to each series separately, so the total grows with the number of runs. The CSV
// is not part of the JSON, and the headline goes in as its formatted text only.
QByteArray reportJson(const ExperimentReport& report, int maxPoints) {
  QJsonObject o;
  o.insert(QStringLiteral("cle"), experimentKey(report.experiment));
  o.insert(QStringLiteral("titre"), report.title);
  o.insert(QStringLiteral("ok"), report.ok);
  o.insert(QStringLiteral("texte"), report.text);
  o.insert(QStringLiteral("axeX"), report.xTitle);
  o.insert(QStringLiteral("axeY"), report.yTitle);
  o.insert(QStringLiteral("resultat"), report.headlineText);
  QJsonArray runs;
  for (const ExperimentReport::RunPoints& run : report.runs)
    runs.append(QJsonObject{{QStringLiteral("nom"), run.name},
                            {QStringLiteral("points"), pointsJson(run.points, maxPoints)}});
  o.insert(QStringLiteral("essais"), runs);
  // The key is absent when there is no curve, so a reader must test for it rather than expect an
  // empty list.
  if (!report.fit.empty())
    o.insert(QStringLiteral("ajustement"),
             QJsonObject{{QStringLiteral("nom"), report.fitName},
                         {QStringLiteral("points"), pointsJson(report.fit, maxPoints)}});
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace norva::web
