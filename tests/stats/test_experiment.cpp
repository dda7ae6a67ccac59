// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <cmath>
#include <functional>
#include <vector>

#include "common/lab_runs.h"
#include "stats/experiment.h"

namespace norva::stats {
namespace {

// Checks the background, decay, absorption and distance analyses, and the French text and CSV made
// from their results, against runs whose truth is known beforehand. The runs come from two
// sources: local builders that round an exact expectation into counts, for tight tolerances, and
// the seeded test:: labs, for intervals and coverage. Each test builds its runs, passes them to an
// analysis, looks at ok first and then compares values, intervals and text with the truth used to
// build them. The tests share no mutable state, so they can run in any order.
constexpr double kLn2 = 0.693147180559945309417;
// (A test's body has a Run() of its own.)
using LabRun = Run;

// Runs whose counts are their expectation rounded: large rates, so the rounding is the only
// noise and a fit must find the truth almost exactly.
LabRun exactRun(RunKind kind, double period, int records,
                const std::function<double(double)>& mean) {
  // Records are stamped with the end of their period, so i starts at 1: with a period of 5 the
  // first record is at t = 5 and covers 0 to 5. The mean functions take that end time, and
  // starting at 0 would count a window before the run began.
  LabRun run;
  run.kind = kind;
  run.period = period;
  for (int i = 1; i <= records; ++i)
    run.records.push_back({i * period, std::llround(mean(i * period))});
  return run;
}

// Counts over [t - Δ, t] of A e^(-λt) + b.
std::function<double(double)> decayCounts(double a, double halfLife, double b, double period) {
  // The integral of A e^(-λs) from t - Δ to t is A e^(-λt) (e^(λΔ) - 1) / λ. For A = 2000, a
  // half-life of 153, b = 5 and Δ = 5, the first record is about 9887.6 + 25, rounded to 9913.
  // expm1 keeps its digits when λΔ is small, as with a half-life of 3000, where it is near 0.0012.
  const double lambda = kLn2 / halfLife;
  // Captured by copy, since the returned function outlives the arguments and λ.
  return [=](double t) {
    return a * std::exp(-lambda * t) * std::expm1(lambda * period) / lambda + b * period;
  };
}

// What a counter with dead time τ shows for n true pulses in Δ (non-paralysable).
std::function<double(double)> withDeadTime(std::function<double(double)> counts, double tau,
                                           double period) {
  // The loss grows with the rate. With τ = 100 µs and Δ = 5 s, 9912.6 true pulses give nτ/Δ ≈
  // 0.198 and show as about 8272. τ is in seconds here, whereas the analysis settings take
  // microseconds.
  return [=](double t) {
    const double n = counts(t);
    return n / (1 + n * tau / period);
  };
}

// The count per record is rounded, so the run may hold a slightly different rate from the one
// asked for: 0.5 over a period of 5 is 2.5, stored as 3, which is 0.6 per second. Choose rate ×
// period whole when the exact rate matters.
LabRun background(double rate, double period, int records) {
  return exactRun(RunKind::Background, period, records, [=](double) { return rate * period; });
}

// Both bounds count as well as the value, since a finite value can still carry an infinite end.
// The open flags are not looked at.
bool finiteEstimate(const Estimate& e) {
  return std::isfinite(e.value) && std::isfinite(e.low) && std::isfinite(e.high);
}

TEST(RunKinds, LabelsAndCodesGoBothWays) {
  struct Case {
    RunKind kind;
    const char* label;
    const char* code;
  };
  const Case cases[] = {
      {RunKind::Unlabelled, "", "none"},
      {RunKind::Background, "Bruit de fond", "background"},
      {RunKind::Source, "Source", "source"},
      {RunKind::Screen, "Écran", "screen"},
      {RunKind::Distance, "Distance", "distance"},
  };
  // The label goes through UTF-8 because of the É in Écran; the codes are plain ASCII, so Latin-1
  // is enough.
  for (const Case& c : cases) {
    EXPECT_EQ(runKindLabel(c.kind), QString::fromUtf8(c.label));
    EXPECT_EQ(runKindCode(c.kind), QLatin1String(c.code));
    EXPECT_EQ(runKindFromCode(runKindCode(c.kind)), c.kind);
  }
  // A label is display text and must not be accepted as a code.
  EXPECT_FALSE(runKindFromCode(u"Bruit de fond"));
  EXPECT_EQ(experimentLabel(Experiment::Random), QStringLiteral("caractère aléatoire"));
  EXPECT_EQ(experimentLabel(Experiment::Decay), QStringLiteral("décroissance"));
}

TEST(Decay, FindsTheTruthOnExactCounts) {
  struct Case {
    const char* what;
    std::vector<LabRun> runs;
    double deadTimeUs;
    double halfLife;
    double tolerance;  // relative
    bool backgroundFitted;
  };
  // Shared by all the cases, so each differs from the first in one respect: which runs are
  // present, the dead time or the half-life.
  const double period = 5;
  const auto counts = decayCounts(2000, 153, 5, period);
  const double tau = 100e-6;
  // The source run stands last in every case, because the loop expects sourceRun to be the last
  // index.
  const std::vector<Case> cases = {
      {"background run before",
       {background(5, period, 60), exactRun(RunKind::Source, period, 180, counts)},
       0,
       153,
       1e-3,
       false},
      {"no background run: b fitted",
       {exactRun(RunKind::Source, period, 180, counts)},
       0,
       153,
       1e-3,
       true},
      {"unlabelled and other runs left out",
       {LabRun{}, exactRun(RunKind::Screen, period, 20, [](double) { return 100.0; }),
        background(5, period, 60), exactRun(RunKind::Source, period, 180, counts)},
       0,
       153,
       1e-3,
       false},
      {"dead time corrected before the fit",
       {background(5, period, 60),
        exactRun(RunKind::Source, period, 180, withDeadTime(counts, tau, period))},
       tau * 1e6,
       153,
       2e-3,
       false},
      {"a slow decay: longer than the run",
       {background(5, period, 60),
        exactRun(RunKind::Source, period, 180, decayCounts(2000, 3000, 5, period))},
       0,
       3000,
       2e-3,
       false},
  };
  for (const Case& c : cases) {
    const DecayResult result = analyseDecay(c.runs, {c.deadTimeUs});
    // A failed fit has to stop the test here: the checks below read residuals[0], and a refused
    // analysis leaves that vector empty.
    ASSERT_TRUE(result.ok) << c.what << ": " << result.message.toStdString();
    EXPECT_NEAR(result.halfLife.value, c.halfLife, c.tolerance * c.halfLife) << c.what;
    EXPECT_LE(result.halfLife.low, result.halfLife.value) << c.what;
    EXPECT_GE(result.halfLife.high, result.halfLife.value) << c.what;
    // The initial rate gets five times the relative tolerance of the half-life: 10 per second out
    // of 2000 at 1e-3, 20 at 2e-3.
    EXPECT_NEAR(result.initialRate.value, 2000, 2000 * 5 * c.tolerance) << c.what;
    EXPECT_NEAR(result.background.value, 5, 0.5) << c.what;
    EXPECT_EQ(result.backgroundFitted, c.backgroundFitted) << c.what;
    EXPECT_EQ(result.deadTimeCorrected, c.deadTimeUs > 0) << c.what;
    // The index counts from 0 in the vector as it was passed in, skipped runs included: with an
    // unlabelled run, a screen and a background ahead of it, the source is 3.
    EXPECT_EQ(result.sourceRun, int(c.runs.size()) - 1) << c.what;
    // One residual for each of the source's 180 records; the background run's 60 add none.
    EXPECT_EQ(result.residuals.size(), 180u) << c.what;
    // Rounding is all the noise there is: the deviance is far below its degrees of freedom.
    EXPECT_LT(result.deviance, 0.1 * result.degreesOfFreedom) << c.what;
    // The first record ends at t = period, so the fitted curve taken there must agree with the
    // expectation stored beside that record.
    EXPECT_DOUBLE_EQ(result.countsAt(period), result.residuals[0].expected) << c.what;
    EXPECT_NEAR(result.residuals[0].observed, result.residuals[0].expected,
                0.01 * result.residuals[0].expected)
        << c.what;
    EXPECT_TRUE(decayText(result).contains(QStringLiteral("T½ = "))) << c.what;
    EXPECT_EQ(decayText(result).contains(QStringLiteral("ajusté : aucune série")),
              c.backgroundFitted)
        << c.what;
    EXPECT_EQ(decayText(result).contains(QStringLiteral("Temps mort")), c.deadTimeUs > 0) << c.what;
  }
  // The same counts lost to dead time, left uncorrected, look like a slower decay.
  const DecayResult uncorrected =
      analyseDecay({background(5, period, 60),
                    exactRun(RunKind::Source, period, 180, withDeadTime(counts, tau, period))});
  ASSERT_TRUE(uncorrected.ok);
  // Dead time takes about 17 % of the first record but under 0.5 % of the last, at t = 900, which
  // flattens the curve. The bound asks for a half-life of more than about 156 instead of 153,
  // proof that the correction in the table above has a real effect to undo.
  EXPECT_GT(uncorrected.halfLife.value, 153 * 1.02);
}

TEST(Decay, IntervalIsTheProfileLikelihoodsAndAsymmetricAtLowCounts) {
  // A weak source over few half-lives: the likelihood of T½ is skewed towards long values.
  test::DecayLab lab;
  // The low rate and short run are what skew the likelihood. The seed is fixed, so the
  // inequalities below are tested on one repeatable draw.
  lab.initialRate = 2;
  lab.sourceRecords = 60;
  const DecayResult result = analyseDecay(test::playDecay(lab, 11));
  ASSERT_TRUE(result.ok) << result.message.toStdString();
  const Estimate& t = result.halfLife;
  // The upper arm must be at least a fifth longer than the lower one; a symmetric interval made
  // from a curvature would fail.
  EXPECT_GT(t.high - t.value, 1.2 * (t.value - t.low));
  // Both ends must be closed for the reciprocal check on λ that follows to mean anything.
  EXPECT_FALSE(t.lowOpen || t.highOpen);
  // λ's interval is T½'s turned over.
  EXPECT_NEAR(result.lambda.low, kLn2 / t.high, 1e-9);
  EXPECT_NEAR(result.lambda.high, kLn2 / t.low, 1e-9);
  // A lopsided interval is written as its two bounds in brackets and not as ±.
  EXPECT_TRUE(decayText(result).contains(QStringLiteral("(68\u00A0% : ")));
}

TEST(Absorption, FindsMuAndHalfThicknessOnExactCounts) {
  struct Case {
    const char* what;
    bool backgroundRun;
    std::vector<double> thicknesses;
  };
  // Two thicknesses are enough when a background run supplies b, leaving μ and the unscreened rate
  // to find. Without that run b is a third unknown, and the bad-input table expects two screens to
  // be refused.
  const Case cases[] = {
      {"background run", true, {0, 1, 2, 4, 6, 8}},
      {"b fitted", false, {0, 1, 2, 4, 6, 8}},
      {"two screens and a background run", true, {1, 5}},
  };
  const double mu = 0.3, r0 = 400, b = 2, period = 10;
  for (const Case& c : cases) {
    std::vector<LabRun> runs;
    if (c.backgroundRun) runs.push_back(background(b, period, 30));
    for (double x : c.thicknesses) {
      // For x = 4 this is 400 e^(-1.2) + 2 ≈ 122.5 per second, so 1225 counts in each record of 10
      // s.
      LabRun run = exactRun(RunKind::Screen, period, 12,
                            [=](double) { return (r0 * std::exp(-mu * x) + b) * period; });
      run.thicknessMm = x;
      runs.push_back(run);
    }
    const AbsorptionResult result = analyseAbsorption(runs);
    ASSERT_TRUE(result.ok) << c.what << ": " << result.message.toStdString();
    EXPECT_NEAR(result.mu.value, mu, 2e-3 * mu) << c.what;
    EXPECT_NEAR(result.halfThickness.value, kLn2 / mu, 2e-3 * kLn2 / mu) << c.what;
    EXPECT_NEAR(result.unscreenedRate.value, r0, 0.01 * r0) << c.what;
    EXPECT_EQ(result.backgroundFitted, !c.backgroundRun) << c.what;
    EXPECT_EQ(result.screens, int(c.thicknesses.size())) << c.what;
    // None of the cases measures x = 3, so this tests the curve between points. The predicted rate
    // includes the background: about 162.6 + 2, within 4.
    EXPECT_NEAR(result.rateAt(3), r0 * std::exp(-mu * 3) + b, 0.01 * r0) << c.what;
    // The students' line needs three points.
    ASSERT_EQ(result.line.ok, c.thicknesses.size() >= 3) << c.what;
    if (result.line.ok) {
      // ln 2 / 0.3 is about 2.31 mm. The straight line gets 1 %, five times looser than the
      // likelihood fit above.
      EXPECT_NEAR(result.line.halfValue.value, kLn2 / mu, 0.01 * kLn2 / mu) << c.what;
    }
  }
}

TEST(Distance, FindsTheInverseSquareLawOnExactCounts) {
  // d0 is added to the measured distance before squaring. At d = 1 the rate is 5000 / 2.5² + 1 =
  // 801 per second, and at d = 12 it has fallen to about 28.4.
  const double k = 5000, d0 = 1.5, b = 1, period = 10;
  for (bool backgroundRun : {true, false}) {
    std::vector<LabRun> runs;
    if (backgroundRun) runs.push_back(background(b, period, 30));
    for (double d : {1.0, 2.0, 3.0, 5.0, 8.0, 12.0}) {
      LabRun run = exactRun(RunKind::Distance, period, 12,
                            [=](double) { return (k / ((d + d0) * (d + d0)) + b) * period; });
      run.distanceCm = d;
      runs.push_back(run);
    }
    const DistanceResult result = analyseDistance(runs);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_NEAR(result.k.value, k, 0.01 * k);
    EXPECT_NEAR(result.offset.value, d0, 0.02);
    // Together these two ask the interval to reach the true offset, give or take the 0.02 allowed
    // on the value itself.
    EXPECT_LE(result.offset.low, d0 + 0.02);
    EXPECT_GE(result.offset.high, d0 - 0.02);
    EXPECT_EQ(result.backgroundFitted, !backgroundRun);
    EXPECT_EQ(result.distances, 6);
  }
}

TEST(Background, RateWithItsPoissonInterval) {
  // The source run sits between two background runs, so the result shows that the backgrounds are
  // pooled and the source is left out: 2 × 60 × 5 s = 600 s, and 360 / 600 = 0.6.
  const BackgroundResult result = analyseBackground(
      {background(0.5, 5, 60), exactRun(RunKind::Source, 5, 10, [](double) { return 100.0; }),
       background(0.5, 5, 60)});
  ASSERT_TRUE(result.ok) << result.message.toStdString();
  EXPECT_EQ(result.runs, 2);
  EXPECT_EQ(result.counts, 2 * 60 * 3);  // 2.5 rounded to 3 a period
  EXPECT_DOUBLE_EQ(result.seconds, 600);
  EXPECT_DOUBLE_EQ(result.rate.value, 0.6);
  // 360 counts: the profile interval is close to ± √360 / 600, a little longer upwards.
  EXPECT_NEAR(result.rate.uncertainty(), std::sqrt(360.0) / 600, 1e-3);
  EXPECT_GT(result.rate.high - 0.6, 0.6 - result.rate.low);
  EXPECT_TRUE(backgroundText(result).startsWith(QStringLiteral("Bruit de fond : b = 0,600 ± ")));
}

// Bad input: a French message, no fit, and nothing that is not a finite number.
TEST(Analyses, BadInputGetsAMessageAndNoFit) {
  // Picks the analysis a case goes through, and with it the text functions whose output is
  // checked.
  enum class Which { Background, Decay, Absorption, Distance };
  const double period = 5;
  const auto counts = decayCounts(200, 153, 0.5, period);
  const LabRun source = exactRun(RunKind::Source, period, 60, counts);
  const LabRun bg = background(0.5, period, 60);
  auto screen = [&](double x, double rate) {
    LabRun run = exactRun(RunKind::Screen, period, 12, [=](double) { return rate * period; });
    run.thicknessMm = x;
    return run;
  };
  auto at = [&](double d, double rate) {
    LabRun run = exactRun(RunKind::Distance, period, 12, [=](double) { return rate * period; });
    run.distanceCm = d;
    return run;
  };
  // The runs below start from a good one and break one thing each, so that a case can reach the
  // check it is meant for.
  LabRun noCounts = source;
  for (RunRecord& r : noCounts.records) r.counts = 0;
  LabRun silentBackground = bg;
  for (RunRecord& r : silentBackground.records) r.counts = 0;
  LabRun shortSource = source;
  shortSource.records.resize(3);
  LabRun noPeriod = source;
  noPeriod.period = 0;
  // The kind has to be set: an unlabelled run would be skipped, and the message would be about a
  // missing source instead of too few records.
  LabRun empty;
  empty.kind = RunKind::Source;
  // 500 counts in 5 s is 100 per second, well above the background, so the run passes the
  // comparison with the background and it is the fit that has to give up.
  LabRun steady = exactRun(RunKind::Source, period, 60, [](double) { return 500.0; });

  struct Case {
    const char* what;
    Which which;
    std::vector<LabRun> runs;
    double deadTimeUs;
    const char* message;  // the start of it
  };
  // Run numbers in the messages count from 1, unlike sourceRun. The numbers are chosen to trip one
  // check: a background of 200 per second gives 1000 counts a record, while the source starts at
  // about 991 and falls. A dead time of 1e5 µs is 0.1 s, and a non-paralysable counter with that
  // could not show more than 10 per second, yet the source shows nearly 200.
  const std::vector<Case> cases = {
      {"no background run", Which::Background, {source}, 0, "Aucune série « Bruit de fond »"},
      {"no source run", Which::Decay, {bg}, 0, "Aucune série « Source »"},
      {"too few records", Which::Decay, {bg, shortSource}, 0, "Trop peu de mesures : 3 période"},
      {"a source run with no counts",
       Which::Decay,
       {bg, noCounts},
       0,
       "La série 2 (« Source ») n'a compté aucun coup"},
      {"a background run with no counts",
       Which::Decay,
       {silentBackground, source},
       0,
       "La série 1 (« Bruit de fond ») n'a compté aucun coup"},
      {"an empty run", Which::Decay, {bg, empty}, 0, "Trop peu de mesures : 0 période"},
      {"no period", Which::Decay, {bg, noPeriod}, 0, "La série 2 (« Source ») n'a pas de période"},
      {"background higher than the source",
       Which::Decay,
       {background(200, period, 60), source},
       0,
       "Le bruit de fond (200,00 /s) est au moins aussi"},
      {"a steady source does not converge",
       Which::Decay,
       {bg, steady},
       0,
       "L'ajustement ne converge pas : la décroissance n'est pas visible"},
      {"dead time too large", Which::Decay, {bg, source}, 1e5, "Le temps mort τ = 100\u00A0000 µs"},
      {"negative dead time", Which::Decay, {bg, source}, -1, "Le temps mort doit être"},
      {"negative thickness",
       Which::Absorption,
       {bg, screen(0, 100), screen(-2, 50), screen(4, 20)},
       0,
       "Épaisseur négative ou illisible (-2,0 mm) dans la série 3"},
      {"too few screens",
       Which::Absorption,
       {screen(0, 100), screen(2, 50)},
       0,
       "Trop peu d'écrans : 2 épaisseur(s)"},
      {"background higher than the screened source",
       Which::Absorption,
       {background(200, period, 60), screen(0, 100), screen(2, 50), screen(4, 20)},
       0,
       "Le bruit de fond (200,00 /s) est au moins aussi élevé"},
      {"rate growing with thickness does not converge",
       Which::Absorption,
       {bg, screen(0, 20), screen(2, 50), screen(4, 100)},
       0,
       "L'ajustement ne converge pas : le taux ne diminue pas"},
      {"a distance of zero",
       Which::Distance,
       {bg, at(0, 100), at(2, 50), at(4, 20)},
       0,
       "Distance négative, nulle ou illisible (0,0 cm) dans la série 2"},
      {"too few distances",
       Which::Distance,
       {bg, at(1, 100), at(2, 50)},
       0,
       "Trop peu de distances : 2 distance(s)"},
  };
  for (const Case& c : cases) {
    const AnalysisSettings settings{c.deadTimeUs};
    QString message, text;
    bool ok = true;
    std::vector<Estimate> estimates;
    // Points at whichever result below the switch fills, so the common checks are written once.
    // The results are declared outside the switch because they are read through this pointer after
    // it.
    const FitOutcome* outcome = nullptr;
    BackgroundResult b;
    DecayResult d;
    AbsorptionResult a;
    DistanceResult r;
    switch (c.which) {
      case Which::Background:
        b = analyseBackground(c.runs, settings);
        outcome = &b;
        estimates = {b.rate};
        text = backgroundText(b);
        break;
      case Which::Decay:
        d = analyseDecay(c.runs, settings);
        outcome = &d;
        estimates = {d.halfLife, d.lambda, d.initialRate, d.background, d.line.halfValue};
        // The text comes first in the joined string, so the startsWith check applies to it, while
        // the search for nan and inf covers the CSV too.
        text = decayText(d) + decayCsv(d);
        break;
      case Which::Absorption:
        a = analyseAbsorption(c.runs, settings);
        outcome = &a;
        estimates = {a.mu, a.halfThickness, a.unscreenedRate, a.background};
        text = absorptionText(a) + absorptionCsv(a);
        break;
      case Which::Distance:
        r = analyseDistance(c.runs, settings);
        outcome = &r;
        estimates = {r.k, r.offset, r.background};
        text = distanceText(r) + distanceCsv(r);
        break;
    }
    ok = outcome->ok;
    message = outcome->message;
    EXPECT_FALSE(ok) << c.what;
    EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.message)))
        << c.what << ": " << message.toStdString();
    EXPECT_TRUE(outcome->residuals.empty()) << c.what;
    // The fit statistics must hold finite numbers even though no fit was made.
    EXPECT_TRUE(std::isfinite(outcome->deviance) && std::isfinite(outcome->pValue)) << c.what;
    for (const Estimate& e : estimates) EXPECT_TRUE(finiteEstimate(e)) << c.what;
    // The texts say why, and hold no number that is not one.
    EXPECT_TRUE(text.startsWith(message)) << c.what;
    // This is a plain, case-sensitive substring search, so a French message containing a word such
    // as "inférieur" would fail it as well.
    for (const char* bad : {"nan", "inf", "NaN", "Inf"})
      EXPECT_FALSE(text.contains(QLatin1String(bad))) << c.what << ": " << text.toStdString();
  }
}

TEST(FrenchText, EstimatesRoundToTheirUncertaintyWithADecimalComma) {
  struct Case {
    Estimate e;
    const char* unit;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Fields are value, low, high, then whether the low and high ends are open. Arms of 2.04 each
  // give ± 2,0 and fix the value at one decimal; arms of 13.1 and 18.7 are too unequal for ± and
  // print the bounds. An open end is not printed, so 4000 gives way to "au moins 300". A
  // zero-width interval drops the ±, and a NaN or infinity anywhere in the three numbers gives a
  // dash.
  const Case cases[] = {
      {{153.24, 151.2, 155.28}, "s", "153,2 ± 2,0\u00A0s"},
      {{0.2071, 0.2015, 0.2127}, "/mm", "0,2071 ± 0,0056\u00A0/mm"},
      {{12345.6, 12300, 12392}, "s", "12\u00A0346 ± 46\u00A0s"},
      {{153.2, 140.1, 171.9}, "s", "153\u00A0s (68\u00A0% : 140 à 172\u00A0s)"},
      {{400, 300, 4000, false, true}, "s", "400\u00A0s (68\u00A0% : au moins 300\u00A0s)"},
      {{2, 0.5, 2.5, true, false}, "cm", "2,00\u00A0cm (68\u00A0% : au plus 2,50\u00A0cm)"},
      {{5, 5, 5}, "", "5,00"},
      {{std::nan(""), 0, 1}, "s", "—"},
      {{1, 0, inf}, "s", "—"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frenchEstimate(c.e, QString::fromUtf8(c.unit)), QString::fromUtf8(c.text)) << c.text;
  // The decimals follow the uncertainty: two significant digits of 0.04 reach the third decimal,
  // so 0.50174 becomes 0,502.
  EXPECT_EQ(frenchRounded(0.50174, 0.04), QStringLiteral("0,502"));
  EXPECT_EQ(frenchRounded(std::nan(""), 1), QStringLiteral("—"));
}

TEST(FrenchText, ExportIsSemicolonSeparatedWithDecimalCommas) {
  const DecayResult result = analyseDecay(test::playDecay({}, 3));
  ASSERT_TRUE(result.ok);
  const QStringList lines = decayCsv(result).split(QLatin1Char('\n'));
  EXPECT_EQ(lines[0], QStringLiteral("grandeur;valeur;bas (68 %);haut (68 %);unité"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("T½;15"))) << lines[1].toStdString();
  // Four separators make five columns, matching the header line.
  EXPECT_EQ(lines[1].count(QLatin1Char(';')), 4);
  // One decimal comma each for the value and its two bounds. A comma used as a thousands or column
  // separator would break the count.
  EXPECT_EQ(lines[1].count(QLatin1Char(',')), 3);
  EXPECT_FALSE(lines[1].contains(QLatin1Char('.')));
  EXPECT_TRUE(
      decayCsv(result).contains(QStringLiteral("\nt (s);durée (s);observé;attendu;résidu\n5;5;")));
}

// The lean version of the benchmark's thousand labs: fixed seeds, loose bounds.
TEST(SimulatedLabs, MaximumLikelihoodIsUnbiasedAndItsIntervalCovers) {
  // The seeds run from 1 to 50, so the sums are the same at each run. The lab values that generate
  // the runs are also the truth they are compared with.
  constexpr int kLabs = 50;
  double decaySum = 0, muSum = 0;
  int decayCovered = 0, muCovered = 0;
  const test::DecayLab decay;
  const test::AbsorptionLab absorption;
  for (unsigned seed = 1; seed <= kLabs; ++seed) {
    const DecayResult d = analyseDecay(test::playDecay(decay, seed));
    // Stopping at a failed fit keeps the means honest: the sums are divided by kLabs, which
    // assumes that every lab contributed.
    ASSERT_TRUE(d.ok) << seed << ": " << d.message.toStdString();
    decaySum += d.halfLife.value;
    // covers adds 1 when the true value lies inside the interval and 0 otherwise.
    decayCovered += d.halfLife.covers(decay.halfLife);
    const AbsorptionResult a = analyseAbsorption(test::playAbsorption(absorption, seed));
    ASSERT_TRUE(a.ok) << seed << ": " << a.message.toStdString();
    muSum += a.mu.value;
    muCovered += a.mu.covers(absorption.mu);
  }
  // 50 labs: the mean's spread is about 0,2 % (decay) and 0,4 % (μ); a 68 % interval covers
  // 34 ± 3,3 of them.
  EXPECT_NEAR(decaySum / kLabs, decay.halfLife, 0.015 * decay.halfLife);
  // The allowed bias is about five times the expected spread of the mean for μ, and about seven
  // times for the half-life, so it catches a systematic error and not an unlucky draw.
  EXPECT_NEAR(muSum / kLabs, absorption.mu, 0.02 * absorption.mu);
  // The spread is √(50 × 0.68 × 0.32) ≈ 3.3, so 25 to 43 is 34 ± 9, about 2.7 spreads each way.
  // The upper limit matters too: intervals that are too wide would cover nearly all the labs.
  EXPECT_GE(decayCovered, 25);
  EXPECT_LE(decayCovered, 43);
  EXPECT_GE(muCovered, 25);
  EXPECT_LE(muCovered, 43);
}

}  // namespace
}  // namespace norva::stats
