// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/source_model.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace norva::counter {

namespace {

constexpr double kLn2 = 0.693147180559945309417;

}  // namespace

void SourceModel::setSource(double rate) {
  sourceRate_ = std::max(0.0, rate);
  halfLife_ = 0;
}

// A half-life of 0 or less is stored as 0, which the rest of the class reads as a steady source.
void SourceModel::setDecay(double halfLife, double initialRate, double start) {
  sourceRate_ = std::max(0.0, initialRate);
  halfLife_ = std::max(0.0, halfLife);
  start_ = start;
}

void SourceModel::setScreen(double muPerMm, double thicknessMm) {
  screen_ = true;
  mu_ = std::max(0.0, muPerMm);
  thickness_ = std::max(0.0, thicknessMm);
}

void SourceModel::setDistance(double cm) {
  distance_ = true;
  distanceCm_ = std::max(0.0, cm);
}

// With mu 0.2 and 3 mm the screen leaves e^-0.6, about 0.55; at 4 cm r is 5, so the distance
// leaves 1/25. What is not set leaves the factor alone.
double SourceModel::geometry() const {
  double factor = 1;
  if (screen_) factor *= std::exp(-mu_ * thickness_);
  if (distance_) {
    const double r = (distanceCm_ + kDistanceOffsetCm) / kDistanceOffsetCm;
    factor /= r * r;
  }
  return factor;
}

double SourceModel::sourceRateAt(double t) const {
  if (sourceRate_ <= 0) return 0;
  double rate = sourceRate_ * geometry();
  // A decaying source counts from its start (it was put in place then, at its initial rate).
  if (halfLife_ > 0 && t > start_) rate *= std::exp(-kLn2 / halfLife_ * (t - start_));
  return rate;
}

// Integrates the rate in closed form. With rate 100, half-life 10 and start 0, the period [0, 10]
// gives 100 × 0.5 / 0.0693, about 721 pulses. An empty or reversed period gives 0.
double SourceModel::fromSource(double t0, double t1) const {
  if (!(t1 > t0) || sourceRate_ <= 0) return 0;
  double pulses = 0;
  const double rate = sourceRate_ * geometry();
  if (halfLife_ <= 0) return pulses + rate * (t1 - t0);
  // Split at the start: steady before it, then ∫ e^(-λ(s - start)) ds.
  const double lambda = kLn2 / halfLife_;
  // For a start at 10, [8, 12] gives 2 s at the full rate, then the decay from 10 to 12; a period
  // that ends before the start skips the second part.
  if (t0 < start_) {
    pulses += rate * (std::min(t1, start_) - t0);
    t0 = start_;
  }
  // expm1 keeps precision when the period is very short beside the half-life, where 1 - exp()
  // would lose digits.
  if (t1 > t0)
    pulses += rate * std::exp(-lambda * (t0 - start_)) * -std::expm1(-lambda * (t1 - t0)) / lambda;
  return pulses;
}

qint64 SourceModel::count(double t0, double t1, std::mt19937& rng) const {
  std::poisson_distribution<qint64> law(std::max(0.0, expected(t0, t1)));
  return law(rng);
}

// The bounds come from i, not from a running sum, so rounding does not build up and one period
// ends exactly where the next starts.
std::vector<qint64> SourceModel::countPeriods(double start, double period, int records,
                                              std::mt19937& rng) const {
  std::vector<qint64> counts;
  counts.reserve(std::size_t(std::max(0, records)));
  for (int i = 0; i < records; ++i)
    counts.push_back(count(start + i * period, start + (i + 1) * period, rng));
  return counts;
}

QString SourceModel::describe() const {
  QStringList parts;
  if (sourceRate_ > 0)
    parts << (halfLife_ > 0 ? QStringLiteral("source=decay:%1:%2")
                                  .arg(QString::number(halfLife_), QString::number(sourceRate_))
                            : QStringLiteral("source=%1").arg(sourceRate_));
  if (screen_)
    parts << QStringLiteral("screen=%1:%2").arg(QString::number(mu_), QString::number(thickness_));
  if (distance_) parts << QStringLiteral("distance=%1").arg(distanceCm_);
  return parts.join(QLatin1Char(' '));
}

}  // namespace norva::counter
