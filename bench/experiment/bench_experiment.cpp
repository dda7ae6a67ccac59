// SPDX-License-Identifier: GPL-3.0-or-later
// Prints `FIGURE <name> <ours> <anchor> <ratio> <unit>` lines for the experiments' fits, on runs
// played by the simulated counter's source model with known truth (seeds 1..N, N =
// NORVA_BENCH_LABS, 1000 by default):
// - decay (half-life 153 s, initial rate 50 /s, background 0.5 /s, 5 s periods, 15 min, a 5 min
//   background run before): the maximum-likelihood half-life's bias (%) and the coverage of its
//   68 % interval (%), the students' straight line on ln(n - b) as the anchor beside them;
// - absorption (μ = 0.2 /mm, screens 0 to 12 mm, 1 min each): the same for μ;
// - the time of one decay fit over 10^4 records beside one pass over the same records (the best
//   wall time of 15 rounds, and the median CPU time of the thread).
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/lab_runs.h"
#include "stats/experiment.h"

namespace {

using Clock = std::chrono::steady_clock;
using norva::stats::Estimate;

void figure(const char* name, double ours, double anchor, const char* unit) {
  std::printf("FIGURE %s %.3f %.3f %.3f %s\n", name, ours, anchor,
              anchor != 0 ? ours / anchor : 0.0, unit);
}

// Bias (% of the truth) and coverage (% of runs whose interval holds the truth) of estimates.
struct Tally {
  double sum = 0;
  int covered = 0;
  int fitted = 0;
  int failed = 0;
  void add(bool ok, const Estimate& e, double truth) {
    if (!ok) {
      ++failed;
      return;
    }
    ++fitted;
    sum += e.value;
    if (e.covers(truth)) ++covered;
  }
  double bias(double truth) const { return fitted ? 100 * (sum / fitted / truth - 1) : 0; }
  double coverage() const { return fitted ? 100.0 * covered / fitted : 0; }
};

int labs() {
  const int n = std::atoi(qgetenv("NORVA_BENCH_LABS").constData());
  return n > 0 ? n : 1000;
}

void decay(int n) {
  const norva::test::DecayLab lab;
  Tally ml, line;
  for (int seed = 1; seed <= n; ++seed) {
    const auto result = norva::stats::analyseDecay(norva::test::playDecay(lab, unsigned(seed)));
    ml.add(result.ok, result.halfLife, lab.halfLife);
    line.add(result.ok && result.line.ok, result.line.halfValue, lab.halfLife);
  }
  std::printf("decay: %d runs, %d fitted (%d failed), line drawn on %d\n", n, ml.fitted, ml.failed,
              line.fitted);
  std::printf("  ML half-life: bias %+.2f %%, 68 %% interval covers in %.1f %%\n",
              ml.bias(lab.halfLife), ml.coverage());
  std::printf("  ln(n - b) line: bias %+.2f %%, ±u covers in %.1f %%\n", line.bias(lab.halfLife),
              line.coverage());
  figure("decay_halflife_bias_ml_vs_line", ml.bias(lab.halfLife), line.bias(lab.halfLife), "%");
  figure("decay_halflife_coverage68_ml_vs_line", ml.coverage(), line.coverage(), "%");
}

void absorption(int n) {
  const norva::test::AbsorptionLab lab;
  Tally ml, line;
  for (int seed = 1; seed <= n; ++seed) {
    const auto result =
        norva::stats::analyseAbsorption(norva::test::playAbsorption(lab, unsigned(seed)));
    ml.add(result.ok, result.mu, lab.mu);
    // The line's half-value thickness, turned into μ (ln 2 / x½, interval turned over).
    Estimate mu;
    if (result.line.ok) {
      const Estimate& h = result.line.halfValue;
      const double ln2 = std::log(2.0);
      mu = {ln2 / h.value, ln2 / h.high, h.low > 0 ? ln2 / h.low : 1e300, false, false};
    }
    line.add(result.ok && result.line.ok, mu, lab.mu);
  }
  std::printf("absorption: %d runs, %d fitted (%d failed), line drawn on %d\n", n, ml.fitted,
              ml.failed, line.fitted);
  std::printf("  ML mu: bias %+.2f %%, 68 %% interval covers in %.1f %%\n", ml.bias(lab.mu),
              ml.coverage());
  std::printf("  ln(n - b) line: bias %+.2f %%, ±u covers in %.1f %%\n", line.bias(lab.mu),
              line.coverage());
  figure("absorption_mu_bias_ml_vs_line", ml.bias(lab.mu), line.bias(lab.mu), "%");
  figure("absorption_mu_coverage68_ml_vs_line", ml.coverage(), line.coverage(), "%");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double smallest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// The thread's own CPU time, in ms: on a shared machine, what the fit costs without the time
// others hold the core.
double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

void fitTime() {
  norva::test::DecayLab lab;
  lab.halfLife = 10000;  // 10^4 records of 5 s: five half-lives
  lab.sourceRecords = 10000;
  const auto runs = norva::test::playDecay(lab, 7);
  std::vector<double> fit, fitCpu, pass, passCpu;
  volatile double sink = 0;
  bool ok = true;
  for (int round = 0; round < 15; ++round) {
    double cpu = cpuMs();
    auto start = Clock::now();
    const auto result = norva::stats::analyseDecay(runs);
    auto end = Clock::now();
    fitCpu.push_back(cpuMs() - cpu);
    ok = ok && result.ok;
    fit.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    // The anchor: one pass over the same records (their count-weighted mean time).
    cpu = cpuMs();
    start = Clock::now();
    double counts = 0, moment = 0;
    for (const auto& run : runs)
      for (const auto& record : run.records) {
        counts += double(record.counts);
        moment += double(record.counts) * record.t;
      }
    sink = sink + moment / counts;
    end = Clock::now();
    passCpu.push_back(cpuMs() - cpu);
    pass.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::printf(
      "decay fit of 10^4 records (%s): wall median %.3f ms, best %.3f ms, CPU median %.3f ms; "
      "one pass %.4f ms\n",
      ok ? "fitted" : "NOT FITTED", median(fit), smallest(fit), median(fitCpu), median(pass));
  // The best of 15 rounds: the fit's own cost, not the time the machine was busy elsewhere.
  figure("decay_fit_10k_records", smallest(fit), smallest(pass), "ms");
  figure("decay_fit_10k_records_cpu", median(fitCpu), median(passCpu), "ms");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int n = labs();
  fitTime();
  decay(n);
  absorption(n);
  return 0;
}
