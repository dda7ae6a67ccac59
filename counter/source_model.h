// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>
#include <random>
#include <vector>

namespace norva::counter {

// What the simulated counter counts, with known truth: the natural background plus, when one
// is set, a source (steady or decaying), seen through a screen and from a distance. Rates are
// pulses per second, times in seconds on the caller's clock. Every count is a Poisson draw of
// the exact integral of the rate over the counting period, so a fit of these counts has a true
// answer to find. The tests and benchmarks draw their runs from this same code.
class SourceModel {
 public:
  // The source's distance law: rate(d) = rate · d0² / (d + d0)², d0 being how deep the tube's
  // sensitive volume starts behind its window. The source's own rate is the rate at d = 0.
  static constexpr double kDistanceOffsetCm = 1.0;

  void setBackground(double rate) { background_ = rate; }
  double background() const { return background_; }

  // A steady source.
  void setSource(double rate);
  // A source decaying from `initialRate` at time `start` with the given half-life.
  void setDecay(double halfLife, double initialRate, double start);
  void removeSource() { sourceRate_ = 0; }
  bool hasSource() const { return sourceRate_ > 0; }
  double sourceRate() const { return sourceRate_; }
  // 0 for a steady source.
  double halfLife() const { return halfLife_; }
  double decayStart() const { return start_; }

  // A screen of `thicknessMm` with attenuation coefficient `muPerMm` between source and tube.
  void setScreen(double muPerMm, double thicknessMm);
  void removeScreen() { screen_ = false; }
  bool hasScreen() const { return screen_; }
  double mu() const { return mu_; }
  double thickness() const { return thickness_; }

  void setDistance(double cm);
  void removeDistance() { distance_ = false; }
  bool hasDistance() const { return distance_; }
  double distance() const { return distanceCm_; }

  // The source's rate reaching the tube at time t (no background), and the total rate.
  double sourceRateAt(double t) const;
  double rateAt(double t) const { return background_ + sourceRateAt(t); }
  // Pulses expected over [t0, t1] (the exact integral of rateAt), and those of the source alone.
  double expected(double t0, double t1) const {
    return background_ * (t1 - t0) + fromSource(t0, t1);
  }
  double fromSource(double t0, double t1) const;
  // A Poisson draw of the pulses over [t0, t1].
  qint64 count(double t0, double t1, std::mt19937& rng) const;

  // `records` successive counting periods of `period` seconds from `start`: the counts of one
  // acquisition, period by period.
  std::vector<qint64> countPeriods(double start, double period, int records,
                                   std::mt19937& rng) const;

  // "source=decay:153:50 screen=0.2:3 distance=5", only what is set (empty for none).
  QString describe() const;

 private:
  // The factor the screen and the distance apply to the source.
  double geometry() const;

  double background_ = 0.3;
  double sourceRate_ = 0;
  double halfLife_ = 0;
  double start_ = 0;
  bool screen_ = false;
  double mu_ = 0;
  double thickness_ = 0;
  bool distance_ = false;
  double distanceCm_ = 0;
};

}  // namespace norva::counter
