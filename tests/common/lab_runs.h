// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The class's labs played by the simulated counter's own source model, with known truth: the
// runs the analyses get, as the table would give them (t = end of each period from the run's
// start). Shared by the analyses' tests, the window's and the benchmarks.

#include <random>
#include <vector>

#include "counter/source_model.h"
#include "stats/experiment.h"

namespace norva::test {

// One acquisition of `records` periods of `period` seconds from the model at `start`.
inline stats::Run playRun(const counter::SourceModel& model, stats::RunKind kind, double start,
                          double period, int records, std::mt19937& rng) {
  stats::Run run;
  run.kind = kind;
  run.period = period;
  const std::vector<qint64> counts = model.countPeriods(start, period, records, rng);
  for (int i = 0; i < records; ++i)
    run.records.push_back({(i + 1) * period, counts[std::size_t(i)]});
  return run;
}

struct DecayLab {
  double halfLife = 153;       // s
  double initialRate = 50;     // /s at the source run's start
  double background = 0.5;     // /s
  double period = 5;           // s
  int sourceRecords = 180;     // 15 min
  int backgroundRecords = 60;  // 5 min, before the source (0: no background run)
};

// A background run, then the source run from the moment the decaying source is put in place.
inline std::vector<stats::Run> playDecay(const DecayLab& lab, unsigned seed) {
  std::mt19937 rng(seed);
  counter::SourceModel model;
  model.setBackground(lab.background);
  std::vector<stats::Run> runs;
  if (lab.backgroundRecords > 0)
    runs.push_back(playRun(model, stats::RunKind::Background, -lab.period * lab.backgroundRecords,
                           lab.period, lab.backgroundRecords, rng));
  model.setDecay(lab.halfLife, lab.initialRate, 0);
  runs.push_back(playRun(model, stats::RunKind::Source, 0, lab.period, lab.sourceRecords, rng));
  return runs;
}

struct AbsorptionLab {
  double mu = 0.2;         // /mm
  double sourceRate = 20;  // /s, unscreened
  double background = 0.5;
  std::vector<double> thicknesses = {0, 2, 4, 6, 8, 10, 12};  // mm
  double period = 5;
  int records = 12;            // per screen: 1 min
  int backgroundRecords = 60;  // 0: no background run
};

inline std::vector<stats::Run> playAbsorption(const AbsorptionLab& lab, unsigned seed) {
  std::mt19937 rng(seed);
  counter::SourceModel model;
  model.setBackground(lab.background);
  std::vector<stats::Run> runs;
  if (lab.backgroundRecords > 0)
    runs.push_back(
        playRun(model, stats::RunKind::Background, 0, lab.period, lab.backgroundRecords, rng));
  model.setSource(lab.sourceRate);
  for (double x : lab.thicknesses) {
    model.setScreen(lab.mu, x);
    stats::Run run = playRun(model, stats::RunKind::Screen, 0, lab.period, lab.records, rng);
    run.thicknessMm = x;
    run.material = QStringLiteral("aluminium");
    runs.push_back(run);
  }
  return runs;
}

struct DistanceLab {
  double sourceRate = 200;  // /s at 0 cm
  double background = 0.5;
  std::vector<double> distances = {1, 2, 3, 5, 8, 12};  // cm
  double period = 5;
  int records = 24;            // per distance: 2 min
  int backgroundRecords = 60;  // 0: no background run
};

inline std::vector<stats::Run> playDistance(const DistanceLab& lab, unsigned seed) {
  std::mt19937 rng(seed);
  counter::SourceModel model;
  model.setBackground(lab.background);
  std::vector<stats::Run> runs;
  if (lab.backgroundRecords > 0)
    runs.push_back(
        playRun(model, stats::RunKind::Background, 0, lab.period, lab.backgroundRecords, rng));
  model.setSource(lab.sourceRate);
  for (double d : lab.distances) {
    model.setDistance(d);
    stats::Run run = playRun(model, stats::RunKind::Distance, 0, lab.period, lab.records, rng);
    run.distanceCm = d;
    runs.push_back(run);
  }
  return runs;
}

}  // namespace norva::test
