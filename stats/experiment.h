// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The class's experiments on the counts: a background run, the decay of a short-lived source,
// the absorption by screens, the rate against distance. Every fit is a Poisson maximum
// likelihood (the deviance is minimised), its intervals come from the profile likelihood, and
// bad input yields a French message and no fit: never a NaN or an infinity. Pure functions of
// their input, no widget, safe to run on a worker thread; the window, the class page and the
// tests share this one code and the texts below.

#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace norva::stats {

// ---- The runs ------------------------------------------------------------------------------

// What an acquisition (one « Lancer » … « Arrêter ») was, as the user tells it.
enum class RunKind {
  Unlabelled,  // not told: left out of every analysis
  Background,  // « Bruit de fond »: no source near the counter
  Source,      // « Source »: the source (a decaying one for the decay)
  Screen,      // « Écran »: the source behind a screen of thicknessMm of `material`
  Distance,    // « Distance »: the source at distanceCm from the counter
};

// « Bruit de fond », « Source », « Écran », « Distance »; empty for Unlabelled.
QString runKindLabel(RunKind kind);
// A stable ASCII code for files and the wire: "none", "background", "source", "screen",
// "distance"; runKindFromCode() reads it back (nothing for an unknown code).
QString runKindCode(RunKind kind);
std::optional<RunKind> runKindFromCode(QStringView code);

// One record of a run: `counts` counted over [t - period, t] (t in seconds from the run's
// start, as the table's time column gives it).
struct RunRecord {
  double t = 0;
  qint64 counts = 0;
};

struct Run {
  RunKind kind = RunKind::Unlabelled;
  double period = 1;       // Δ, seconds each record covers
  double thicknessMm = 0;  // Screen
  QString material;        // Screen (free text, e.g. "aluminium")
  double distanceCm = 0;   // Distance
  std::vector<RunRecord> records;
};

// Settings of the analyses.
struct AnalysisSettings {
  // The counter's dead time τ in µs: each record's counts n become n / (1 - n τ / Δ) before
  // any fit. 0: no correction.
  double deadTimeMicroseconds = 0;
};

// What the plot window's « Expérience » offers.
enum class Experiment { Random, Decay, Absorption, Distance };
// « caractère aléatoire », « décroissance », « absorption », « distance ».
QString experimentLabel(Experiment experiment);

// ---- Results ---------------------------------------------------------------------------------

// A fitted quantity with its 68 % interval [low, high] (profile likelihood: asymmetric when
// the likelihood is). An open side (the likelihood never drops by enough that way, e.g. a
// half-life too long to be seen) is flagged, and its bound is then the last value searched.
struct Estimate {
  double value = 0;
  double low = 0;
  double high = 0;
  bool lowOpen = false;
  bool highOpen = false;
  // Half the width of the interval: the standard uncertainty quoted as « ± u ».
  double uncertainty() const { return (high - low) / 2; }
  bool covers(double truth) const { return low <= truth && truth <= high; }
};

// One point of a fit: x is the record's end time t (decay), the thickness in mm (absorption)
// or the distance in cm (distance); counts as used by the fit (after the dead-time correction).
struct Residual {
  double x = 0;
  double seconds = 0;  // time the point covers (observed / seconds is its rate)
  double observed = 0;
  double expected = 0;
  double deviance = 0;  // signed deviance residual: sign(n - m) √(2 (n ln(n/m) - (n - m)))
};

// What every fit says besides its parameters.
struct FitOutcome {
  bool ok = false;
  QString message;  // French, why there is no fit (empty when ok)
  double deviance = 0;
  int degreesOfFreedom = 0;
  double pValue = 0;  // chance of a deviance this large if the model holds (χ² law)
  // True when there is no background run and b was fitted from the runs themselves.
  bool backgroundFitted = false;
  bool deadTimeCorrected = false;
  double deadTimeMicroseconds = 0;
  std::vector<Residual> residuals;
};

// The straight line students draw: ln(n - b) against x by ordinary least squares, the points
// where n <= b left out. Shown beside the fit, labelled as such; its uncertainty is the
// regression's own.
struct StraightLine {
  bool ok = false;
  QString message;
  QString label;  // « Droite sur ln(n − b) (méthode des élèves) »
  double slope = 0;
  double slopeUncertainty = 0;
  double intercept = 0;
  int points = 0;
  int leftOut = 0;  // points with n <= b
  // ln 2 / (-slope): the half-life (decay) or half-value thickness (absorption), ± from the
  // slope's uncertainty.
  Estimate halfValue;
};

struct BackgroundResult : FitOutcome {
  Estimate rate;  // b in /s
  qint64 counts = 0;
  double seconds = 0;
  int runs = 0;
};

// n_i over [t_i - Δ, t_i] ~ Poisson(∫ (A e^(-λt) + b) dt), t from the source run's start; the
// background runs' counts enter the same likelihood as Poisson(b T).
struct DecayResult : FitOutcome {
  Estimate halfLife;     // T½ = ln 2 / λ, s
  Estimate lambda;       // /s
  Estimate initialRate;  // A, /s at the source run's start
  Estimate background;   // b, /s
  int sourceRun = -1;    // index of the run fitted
  double period = 0;     // Δ of that run
  StraightLine line;
  // The fitted rate at t (/s) and the counts expected over [t - period, t].
  double rateAt(double t) const;
  double countsAt(double t) const;
};

// R(x) = R0 e^(-μx) + b over the « Écran » runs (one point per run: its counts over its time).
struct AbsorptionResult : FitOutcome {
  Estimate mu;              // μ, /mm
  Estimate halfThickness;   // x½ = ln 2 / μ, mm
  Estimate unscreenedRate;  // R0, /s
  Estimate background;      // b, /s
  int screens = 0;          // runs used
  StraightLine line;
  double rateAt(double thicknessMm) const;
};

// R(d) = k / (d + d0)² + b over the « Distance » runs.
struct DistanceResult : FitOutcome {
  Estimate k;           // /s·cm²
  Estimate offset;      // d0, cm
  Estimate background;  // b, /s
  int distances = 0;    // runs used
  double rateAt(double distanceCm) const;
};

// ---- Analyses --------------------------------------------------------------------------------

BackgroundResult analyseBackground(const std::vector<Run>& runs,
                                   const AnalysisSettings& settings = {});
// `sourceRun`: the index of the « Source » run to fit; -1 for the last one.
DecayResult analyseDecay(const std::vector<Run>& runs, const AnalysisSettings& settings = {},
                         int sourceRun = -1);
AbsorptionResult analyseAbsorption(const std::vector<Run>& runs,
                                   const AnalysisSettings& settings = {});
DistanceResult analyseDistance(const std::vector<Run>& runs, const AnalysisSettings& settings = {});

// ---- Text (French numbers, decimal comma): the window, the page and the export print these ----

// `value` rounded to the decimals its uncertainty deserves (two significant digits of u).
QString frenchRounded(double value, double uncertainty);
// "153 s (68 % : 149 à 158 s)"; an open side reads "> 900 s" / "< 2 s"; "—" when not finite.
QString frenchEstimate(const Estimate& estimate, const QString& unit);
// One fact per line; when there is no fit, its message.
QString backgroundText(const BackgroundResult& result);
QString decayText(const DecayResult& result);
QString absorptionText(const AbsorptionResult& result);
QString distanceText(const DistanceResult& result);
// The export: "grandeur;valeur;bas;haut;unité" lines then the points "x;observé;attendu;résidu",
// separated by ';', decimal comma.
QString decayCsv(const DecayResult& result);
QString absorptionCsv(const AbsorptionResult& result);
QString distanceCsv(const DistanceResult& result);

}  // namespace norva::stats
