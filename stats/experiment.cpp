// SPDX-License-Identifier: GPL-3.0-or-later
#include "stats/experiment.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "stats/count_statistics.h"

namespace norva::stats {

// ---- Names -----------------------------------------------------------------------------------

QString runKindLabel(RunKind kind) {
  switch (kind) {
    case RunKind::Background:
      return QStringLiteral("Bruit de fond");
    case RunKind::Source:
      return QStringLiteral("Source");
    case RunKind::Screen:
      return QStringLiteral("Écran");
    case RunKind::Distance:
      return QStringLiteral("Distance");
    case RunKind::Unlabelled:
      break;
  }
  return {};
}

QString runKindCode(RunKind kind) {
  switch (kind) {
    case RunKind::Background:
      return QStringLiteral("background");
    case RunKind::Source:
      return QStringLiteral("source");
    case RunKind::Screen:
      return QStringLiteral("screen");
    case RunKind::Distance:
      return QStringLiteral("distance");
    case RunKind::Unlabelled:
      break;
  }
  return QStringLiteral("none");
}

std::optional<RunKind> runKindFromCode(QStringView code) {
  for (RunKind kind : {RunKind::Unlabelled, RunKind::Background, RunKind::Source, RunKind::Screen,
                       RunKind::Distance})
    if (code == runKindCode(kind)) return kind;
  return std::nullopt;
}

QString experimentLabel(Experiment experiment) {
  switch (experiment) {
    case Experiment::Random:
      return QStringLiteral("caractère aléatoire");
    case Experiment::Decay:
      return QStringLiteral("décroissance");
    case Experiment::Absorption:
      return QStringLiteral("absorption");
    case Experiment::Distance:
      return QStringLiteral("distance");
  }
  return {};
}

namespace {

constexpr double kLn2 = 0.693147180559945309417;
// A drop of the deviance by 1 from its minimum bounds the 68,27 % interval of one parameter.
constexpr double kIntervalRise = 1.0;

bool finite(double x) {
  return std::isfinite(x);
}

// ---- The profile fit -------------------------------------------------------------------------

// A Poisson likelihood whose means are linear in two coefficients a, b >= 0 once a third
// parameter θ is fixed: m_i = a f_i(θ) + b h_i. For a fixed θ the log-likelihood is concave
// and self-concordant in (a, b), so a damped Newton converges from any start: the profile
// deviance over θ is then a one-dimensional search, and its intervals come for free.
class ProfileFit {
 public:
  // Fills f with f_i(θ) and df with df_i/du for every row (θ = e^u on a log scale, u else).
  using Design = std::function<void(double theta, std::vector<double>& f, std::vector<double>& df)>;

  ProfileFit(std::vector<double> n, std::vector<double> h, Design design, bool logScale)
      : n_(std::move(n)), h_(std::move(h)), design_(std::move(design)), logScale_(logScale) {
    f_.assign(n_.size(), 0.0);
    df_.assign(n_.size(), 0.0);
    for (std::size_t i = 0; i < n_.size(); ++i) {
      sumN_ += n_[i];
      sumH_ += h_[i];
      if (n_[i] > 0) sumNLogN_ += n_[i] * std::log(n_[i]);
    }
  }

  double theta(double u) const { return logScale_ ? std::exp(u) : u; }

  // The deviance minimised over (a, b) at θ(u); leaves a and b at their best for this θ.
  // Infinity when the inner fit fails (never the case for sound rows).
  double profile(double u) {
    const double value = evaluate(u);
    if (value < lowest_) {
      lowest_ = value;
      lowestU_ = u;
      lowestA_ = a_;
      lowestB_ = b_;
      lowestSlope_ = slope_;
    }
    return value;
  }

  // Also leaves the profile's slope dD/du in slope_: with (a, b) at their best for this θ, it is
  // the partial derivative alone, 2 a Σ f'_i (1 - n_i / m_i).
  double evaluate(double u) {
    ++evaluations_;
    slope_ = std::numeric_limits<double>::quiet_NaN();
    design_(theta(u), f_, df_);
    double sumF = 0;
    for (double f : f_) sumF += f;
    // Start where the last best (a, b) moves with θ, to first order; else where the means add
    // up to the counts, as they do at every optimum.
    const double predictedA = lastA_ + (u - lastU_) * lastDa_;
    const double predictedB = lastB_ + (u - lastU_) * lastDb_;
    if (predicted_ && predictedA > 0 && predictedB >= 0 && finite(predictedA) &&
        finite(predictedB)) {
      a_ = predictedA;
      b_ = predictedB;
    } else if (sumF > 0) {
      const double a = (sumN_ - b_ * sumH_) / sumF;
      if (a > 0) a_ = a;
    }
    predicted_ = false;
    if (!maximise(sumF)) return std::numeric_limits<double>::infinity();
    // With the deviance and its slope, how the best (a, b) move with u: the information in
    // (a, b) times d(a, b)/du equals the derivative of the score in u.
    double sumNLogM = 0, slope = 0, haa = 0, hab = 0, hbb = 0, gau = 0, gbu = 0;
    for (std::size_t i = 0; i < n_.size(); ++i) {
      if (n_[i] > 0) {
        const double m = a_ * f_[i] + b_ * h_[i];
        sumNLogM += n_[i] * std::log(m);
        const double r = n_[i] / m;
        const double w = r / m;
        slope += df_[i] * (1 - r);
        haa += w * f_[i] * f_[i];
        hab += w * f_[i] * h_[i];
        hbb += w * h_[i] * h_[i];
        gau += df_[i] * (r - a_ * w * f_[i]) - df_[i];
        gbu -= a_ * w * h_[i] * df_[i];
      } else {
        slope += df_[i];
        gau -= df_[i];
      }
    }
    slope_ = 2 * a_ * slope;
    lastU_ = u;
    lastA_ = a_;
    lastB_ = b_;
    const double det = haa * hbb - hab * hab;
    if (b_ > 0 && det > 1e-12 * haa * hbb) {
      lastDa_ = (hbb * gau - hab * gbu) / det;
      lastDb_ = (haa * gbu - hab * gau) / det;
    } else {
      lastDa_ = haa > 0 ? gau / haa : 0;
      lastDb_ = 0;
    }
    predicted_ = finite(lastDa_) && finite(lastDb_);
    return std::max(0.0, 2 * (sumNLogN_ - sumNLogM - sumN_ + a_ * sumF + b_ * sumH_));
  }

  // Finds the minimum of the profile over [uLo, uHi] from u0. False when it lies on a bound
  // of the search (the data do not determine θ) or a fit failed.
  bool minimise(double u0, double step, double uLo, double uHi) {
    lo_ = uLo;
    hi_ = uHi;
    double a = std::clamp(u0, uLo, uHi);
    double b = std::clamp(a + step, uLo, uHi);
    if (b == a) b = std::clamp(a - step, uLo, uHi);
    double fa = profile(a);
    double sa = slope_;
    double fb = profile(b);
    double sb = slope_;
    if (!finite(fa) || !finite(fb)) return false;
    if (fb > fa) {
      std::swap(a, b);
      std::swap(fa, fb);
      std::swap(sa, sb);
    }
    // Walk downhill, growing the step, until the deviance rises again; when the slope already
    // rises past b, the minimum lies between a and b.
    const bool between = finite(sb) && sb * (b - a) > 0;
    double c = between ? a : std::clamp(b + 1.618 * (b - a), uLo, uHi);
    double fc = between ? fa : profile(c);
    for (int i = 0; i < 100 && fc < fb; ++i) {
      if (c == uLo || c == uHi) return false;
      a = b;
      fa = fb;
      b = c;
      fb = fc;
      c = std::clamp(b + 1.618 * (b - a), uLo, uHi);
      fc = profile(c);
    }
    if (!finite(fc) || fc < fb) return false;
    double x = b;
    double fx = fb;
    // θ to a ten-thousandth of the first step (itself a few standard deviations).
    const double far = between ? b : c;
    descend(std::min(a, far), std::max(a, far), 1e-4 * std::fabs(step), x, fx);
    best_ = x;
    min_ = fx;
    restoreBest();
    return finite(min_) && x > uLo && x < uHi;
  }

  // The interval of θ where the profile deviance stays within kIntervalRise of its minimum,
  // as u bounds; an open side ends on its search bound.
  struct Span {
    double low, high;
    bool lowOpen, highOpen;
  };
  Span interval() {
    // Width from the curvature: the first try lands near the root when the profile is nearly
    // a parabola.
    // The slopes at the best fit and a step beside it give the curvature in one evaluation.
    const double h = 1e-3 * std::max(1.0, std::fabs(best_));
    restoreBest();
    const double slopeAtBest = bestSlope_;
    profile(best_ + h);
    const double curvature = (slope_ - slopeAtBest) / h;
    double sigma =
        curvature > 0 && finite(curvature) ? std::sqrt(2 / curvature) : 0.1 * (hi_ - lo_);
    sigma = std::min(sigma, 0.5 * (hi_ - lo_));
    Span span{};
    span.high = side(+1, sigma, span.highOpen);
    span.low = side(-1, sigma, span.lowOpen);
    restoreBest();
    return span;
  }

  // a, b and the design back at the best fit seen (without fitting again).
  void restoreBest() {
    if (lowestU_ != best_) {
      profile(best_);
      bestSlope_ = slope_;
      return;
    }
    a_ = lowestA_;
    b_ = lowestB_;
    bestSlope_ = lowestSlope_;
    design_(theta(best_), f_, df_);
  }

  // Curvature (Fisher) uncertainties of a and b at the best fit, θ free.
  std::pair<double, double> coefficientUncertainties() {
    design_(theta(best_), f_, df_);
    std::array<std::array<double, 3>, 3> info{};
    for (std::size_t i = 0; i < n_.size(); ++i) {
      const double m = a_ * f_[i] + b_ * h_[i];
      if (m <= 0) continue;
      const std::array<double, 3> g = {f_[i], h_[i], a_ * df_[i]};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) info[r][c] += g[r] * g[c] / m;
    }
    const auto& m = info;
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c11 = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    const double det = m[0][0] * c00 - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    auto root = [](double v) { return v > 0 && finite(v) ? std::sqrt(v) : 0.0; };
    if (!(det > 0) || !finite(det)) return {0.0, 0.0};
    return {root(c00 / det), root(c11 / det)};
  }

  double a() const { return a_; }
  double b() const { return b_; }
  void start(double a, double b) {
    a_ = std::max(0.0, a);
    b_ = std::max(0.0, b);
  }
  double best() const { return best_; }
  double minimum() const { return min_; }
  const std::vector<double>& f() const { return f_; }
  const std::vector<double>& n() const { return n_; }
  const std::vector<double>& h() const { return h_; }
  int evaluations() const { return evaluations_; }

 private:
  // The log-likelihood in (a, b) up to a constant; -infinity where a mean with counts is 0.
  double logLikelihood(double a, double b, double sumF) const {
    double sum = -a * sumF - b * sumH_;
    for (std::size_t i = 0; i < n_.size(); ++i) {
      if (n_[i] <= 0) continue;
      const double m = a * f_[i] + b * h_[i];
      if (!(m > 0)) return -std::numeric_limits<double>::infinity();
      sum += n_[i] * std::log(m);
    }
    return sum;
  }

  // The derivative of the log-likelihood along (da, db) at (a, b); -infinity where a mean with
  // counts is 0.
  double slopeAlong(double a, double b, double da, double db, double sumF) const {
    double sum = -da * sumF - db * sumH_;
    for (std::size_t i = 0; i < n_.size(); ++i) {
      if (n_[i] <= 0) continue;
      const double m = a * f_[i] + b * h_[i];
      if (!(m > 0)) return -std::numeric_limits<double>::infinity();
      sum += n_[i] * (da * f_[i] + db * h_[i]) / m;
    }
    return sum;
  }

  // Newton on the concave log-likelihood in (a, b) >= 0. A coefficient at 0 whose gradient
  // points below 0 stays there (the bound is active). Far from the optimum a backtracking line
  // search keeps every step uphill; the damped step 1 / (1 + decrement) of a self-concordant
  // function is its floor, so the search always ends.
  bool maximise(double sumF) {
    double current = std::numeric_limits<double>::quiet_NaN();
    for (int iteration = 0; iteration < 200; ++iteration) {
      double ga = -sumF, gb = -sumH_, haa = 0, hab = 0, hbb = 0;
      for (std::size_t i = 0; i < n_.size(); ++i) {
        if (n_[i] <= 0) continue;
        const double m = a_ * f_[i] + b_ * h_[i];
        if (!(m > 0)) return false;
        const double inverse = 1 / m;
        const double r = n_[i] * inverse;
        const double w = r * inverse;
        ga += r * f_[i];
        gb += r * h_[i];
        haa += w * f_[i] * f_[i];
        hab += w * f_[i] * h_[i];
        hbb += w * h_[i] * h_[i];
      }
      bool freeA = !(a_ <= 0 && ga <= 0) && haa > 0;
      bool freeB = !(b_ <= 0 && gb <= 0) && hbb > 0;
      double da = 0, db = 0;
      const double det = haa * hbb - hab * hab;
      bool joint = freeA && freeB && det > 1e-12 * haa * hbb;
      if (joint) {
        da = (hbb * ga - hab * gb) / det;
        db = (haa * gb - hab * ga) / det;
        // A joint step that would take a coefficient at 0 below it moves the other one alone
        // (once that one is at its best, the joint step points inwards).
        if ((a_ <= 0 && da < 0) || (b_ <= 0 && db < 0)) {
          joint = false;
          freeA = freeA && !(a_ <= 0 && da < 0);
          freeB = freeB && !(b_ <= 0 && db < 0);
          da = db = 0;
        }
      }
      if (!joint) {
        if (freeA && (!freeB || ga * ga / haa >= gb * gb / hbb))
          da = ga / haa;
        else if (freeB)
          db = gb / hbb;
        else
          return true;
      }
      const double decrement2 = da * ga + db * gb;
      if (!finite(decrement2)) return false;
      if (decrement2 < 1e-12) return true;
      // The longest step that keeps both coefficients at or above 0.
      double limit = std::numeric_limits<double>::infinity();
      if (da < 0) limit = std::min(limit, -a_ / da);
      if (db < 0) limit = std::min(limit, -b_ / db);
      double s = std::min(1.0, limit);
      // The concave log-likelihood still rising at the step's end has risen by at least the
      // step times that slope: Armijo's test holds without a logarithm per row.
      if (decrement2 >= 0.1 &&
          slopeAlong(a_ + s * da, b_ + s * db, da, db, sumF) >= 1e-4 * decrement2) {
        current = std::numeric_limits<double>::quiet_NaN();
      } else if (decrement2 >= 0.1) {
        if (!finite(current)) current = logLikelihood(a_, b_, sumF);
        const double floor = std::min(s, 1 / (1 + std::sqrt(decrement2)));
        double value = logLikelihood(a_ + s * da, b_ + s * db, sumF);
        while (s > floor && !(value >= current + 1e-4 * s * decrement2)) {
          s = std::max(floor, 0.5 * s);
          value = logLikelihood(a_ + s * da, b_ + s * db, sumF);
        }
        current = value;
      } else {
        current = std::numeric_limits<double>::quiet_NaN();
      }
      const bool reachesA = da < 0 && s >= -a_ / da;
      const bool reachesB = db < 0 && s >= -b_ / db;
      a_ = reachesA ? 0.0 : a_ + s * da;
      b_ = reachesB ? 0.0 : b_ + s * db;
    }
    return false;
  }

  // The minimum on [lo, hi] around x (f(x) below both ends), from the profile's slopes: a
  // secant step on the slope (Newton's with the curvature the last two slopes give), kept
  // inside the bracket, else halving the side the slope points to. Each evaluation shrinks the
  // bracket; near the minimum the steps converge superlinearly.
  void descend(double lo, double hi, double tolerance, double& x, double& fx) {
    restoreAt(x);
    double dx = slope_;
    double w = x, dw = std::numeric_limits<double>::quiet_NaN();
    for (int iteration = 0; iteration < 100; ++iteration) {
      const double tol = std::max(tolerance, 1e-7 * std::fabs(x) + 1e-9);
      if (hi - lo <= 2 * tol || !finite(dx)) break;
      double u = std::numeric_limits<double>::quiet_NaN();
      if (finite(dw) && w != x && dw != dx) u = x - dx * (x - w) / (dx - dw);
      const double toward = dx > 0 ? lo : hi;
      if (!finite(u) || (u - x) * (toward - x) <= 0 || !(u > lo && u < hi) ||
          std::fabs(u - x) > 0.5 * std::fabs(toward - x))
        u = 0.5 * (x + toward);
      if (std::fabs(u - x) < tol) u = x + (toward > x ? tol : -tol);
      const double step = std::fabs(u - x);
      const double fu = profile(u);
      const double du = slope_;
      if (fu <= fx) {
        (u >= x ? lo : hi) = x;
        w = x;
        dw = dx;
        x = u;
        fx = fu;
        dx = du;
      } else {
        (u < x ? lo : hi) = u;
        w = u;
        dw = du;
      }
      if (step <= tol) break;
    }
  }

  // The slope at x, evaluated again only when x is not the last point seen.
  void restoreAt(double x) {
    if (lowestU_ == x && finite(lowestSlope_)) {
      slope_ = lowestSlope_;
      return;
    }
    profile(x);
  }

  // Where the profile crosses min + kIntervalRise on one side of the best fit.
  double side(int direction, double sigma, bool& open) {
    open = false;
    const double bound = direction > 0 ? hi_ : lo_;
    const double target = min_ + kIntervalRise;
    double inside = best_, gInside = -kIntervalRise;
    double step = sigma;
    double outside = best_, gOutside = 0;
    bool found = false;
    // The last point evaluated and the profile's slope there, for Newton's steps.
    double lastU = best_, lastG = -kIntervalRise, lastSlope = 0;
    for (int i = 0; i < 60; ++i) {
      double u = best_ + direction * step;
      if ((u - bound) * direction >= 0) u = bound;
      const double g = profile(u) - target;
      lastU = u;
      lastG = g;
      lastSlope = slope_;
      if (std::fabs(g) < 3e-3) return u;
      if (g >= 0 || !finite(g)) {
        outside = u;
        gOutside = finite(g) ? g : 1e300;
        found = true;
        break;
      }
      inside = u;
      gInside = g;
      if (u == bound) {
        open = true;
        return bound;
      }
      step *= 2;
    }
    if (!found) {
      open = true;
      return inside;
    }
    if (gOutside > 1e6) {
      // A side too steep for the secant: halve until the deviance is finite and moderate.
      for (int i = 0; i < 60 && gOutside > 1e6; ++i) {
        const double u = 0.5 * (inside + outside);
        const double g = profile(u) - target;
        lastU = u;
        lastG = g;
        lastSlope = slope_;
        if (g < 0) {
          inside = u;
          gInside = g;
        } else {
          outside = u;
          gOutside = finite(g) ? g : 1e300;
        }
      }
    }
    // Newton's step from the last point while it stays between the last point inside and the
    // first outside; Illinois regula falsi between them otherwise.
    int lastSide = 0;
    for (int i = 0; i < 60; ++i) {
      double u = lastU - lastG / lastSlope;
      if (!finite(lastG) || !finite(u) || !((u - inside) * (outside - u) > 0))
        u = (inside * gOutside - outside * gInside) / (gOutside - gInside);
      const double g = profile(u) - target;
      lastU = u;
      lastG = g;
      lastSlope = slope_;
      // A bound is wanted to a small part of the interval's width, not to rounding.
      if (std::fabs(g) < 3e-3 || std::fabs(outside - inside) < 1e-9 * (1 + std::fabs(u))) return u;
      if (g < 0) {
        inside = u;
        gInside = g;
        if (lastSide < 0) gOutside *= 0.5;
        lastSide = -1;
      } else {
        outside = u;
        gOutside = g;
        if (lastSide > 0) gInside *= 0.5;
        lastSide = 1;
      }
    }
    return 0.5 * (inside + outside);
  }

  std::vector<double> n_, h_, f_, df_;
  Design design_;
  bool logScale_;
  double sumN_ = 0, sumH_ = 0, sumNLogN_ = 0;
  double a_ = 1, b_ = 0;
  double lo_ = 0, hi_ = 0, best_ = 0, min_ = 0;
  // The lowest deviance evaluated, where, and its coefficients.
  double lowest_ = std::numeric_limits<double>::infinity();
  double lowestU_ = 0, lowestA_ = 0, lowestB_ = 0, lowestSlope_ = 0;
  // The slope of the last evaluation, and at the best fit.
  double slope_ = 0, bestSlope_ = 0;
  // The last evaluation's u, best (a, b) and their derivatives in u, for the next start.
  double lastU_ = 0, lastA_ = 0, lastB_ = 0, lastDa_ = 0, lastDb_ = 0;
  bool predicted_ = false;
  int evaluations_ = 0;
};

// ---- Checking and preparing the runs ---------------------------------------------------------

QString quotedKind(RunKind kind) {
  return QStringLiteral("« %1 »").arg(runKindLabel(kind));
}

// Counts of a run after the dead-time correction, summed, with the time they cover; or why
// the run cannot be used.
struct Prepared {
  std::vector<double> counts;  // per record, corrected
  double total = 0;
  double seconds = 0;
};

QString prepareRun(const Run& run, int index, double tauSeconds, Prepared& out) {
  const QString name = QStringLiteral("La série %1 (%2)").arg(index + 1).arg(quotedKind(run.kind));
  if (run.records.empty()) return name + QStringLiteral(" n'a aucune mesure.");
  if (!finite(run.period) || run.period <= 0)
    return name + QStringLiteral(" n'a pas de période de comptage valable.");
  out = Prepared();
  qint64 raw = 0;
  out.counts.reserve(run.records.size());
  for (const RunRecord& record : run.records) {
    if (!finite(record.t) || record.counts < 0)
      return name + QStringLiteral(" contient une mesure illisible.");
    raw += record.counts;
    const double n = static_cast<double>(record.counts);
    const double lost = n * tauSeconds / run.period;
    if (lost >= 1)
      return QStringLiteral(
                 "Le temps mort τ = %1 µs est trop grand pour les comptages de la série %2 "
                 "(n τ / Δ ≥ 1) : vérifiez le réglage.")
          .arg(frenchNumber(tauSeconds * 1e6, 0))
          .arg(index + 1);
    out.counts.push_back(n / (1 - lost));
    out.total += out.counts.back();
  }
  out.seconds = run.period * static_cast<double>(run.records.size());
  if (raw == 0)
    return name + QStringLiteral(" n'a compté aucun coup : vérifiez le compteur et la source.");
  return {};
}

QString checkSettings(const AnalysisSettings& settings) {
  if (!finite(settings.deadTimeMicroseconds) || settings.deadTimeMicroseconds < 0 ||
      settings.deadTimeMicroseconds > 1e6)
    return QStringLiteral("Le temps mort doit être un nombre de microsecondes positif ou nul.");
  return {};
}

template <class Result>
void startResult(Result& result, const AnalysisSettings& settings) {
  result.deadTimeMicroseconds = settings.deadTimeMicroseconds;
  result.deadTimeCorrected = settings.deadTimeMicroseconds > 0;
}

template <class Result>
Result failed(Result result, const QString& message) {
  Result empty;
  empty.message = message;
  empty.deadTimeCorrected = result.deadTimeCorrected;
  empty.deadTimeMicroseconds = result.deadTimeMicroseconds;
  empty.backgroundFitted = result.backgroundFitted;
  return empty;
}

// The background runs: one likelihood row each (their counts over their time).
struct BackgroundRows {
  std::vector<double> n, h;
  double total = 0, seconds = 0;
  int runs = 0;
  double rate() const { return seconds > 0 ? total / seconds : 0.0; }
};

QString backgroundRows(const std::vector<Run>& runs, double tau, BackgroundRows& rows) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].kind != RunKind::Background) continue;
    Prepared prepared;
    const QString why = prepareRun(runs[i], int(i), tau, prepared);
    if (!why.isEmpty()) return why;
    rows.n.push_back(prepared.total);
    rows.h.push_back(prepared.seconds);
    rows.total += prepared.total;
    rows.seconds += prepared.seconds;
    ++rows.runs;
  }
  return {};
}

double deviance(double n, double m) {
  if (m <= 0) return 0;
  return 2 * ((n > 0 ? n * std::log(n / m) : 0) - (n - m));
}

Residual residual(double x, double seconds, double n, double m) {
  const double d = deviance(n, m);
  return {x, seconds, n, m, (n >= m ? 1 : -1) * std::sqrt(std::max(0.0, d))};
}

void setQuality(FitOutcome& result, double dev, int rows, int parameters) {
  result.deviance = dev;
  result.degreesOfFreedom = std::max(0, rows - parameters);
  result.pValue = chiSquaredPValue(dev, result.degreesOfFreedom);
}

// Ordinary least squares of ln(y - b) against x, as drawn by hand; half value ln 2 / -slope.
StraightLine studentLine(const std::vector<double>& x, const std::vector<double>& y, double b) {
  StraightLine line;
  line.label = QStringLiteral("Droite sur ln(n − b) (méthode des élèves)");
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (y[i] - b > 0)
      points.emplace_back(x[i], std::log(y[i] - b));
    else
      ++line.leftOut;
  }
  line.points = int(points.size());
  if (points.size() < 3) {
    line.message = QStringLiteral("Trop peu de points au-dessus du bruit de fond pour la droite.");
    return line;
  }
  double mx = 0, my = 0;
  for (const auto& [px, py] : points) {
    mx += px;
    my += py;
  }
  mx /= double(points.size());
  my /= double(points.size());
  double sxx = 0, sxy = 0;
  for (const auto& [px, py] : points) {
    sxx += (px - mx) * (px - mx);
    sxy += (px - mx) * (py - my);
  }
  if (!(sxx > 0)) {
    line.message = QStringLiteral("Les points de la droite ont tous la même abscisse.");
    return line;
  }
  line.slope = sxy / sxx;
  line.intercept = my - line.slope * mx;
  double ss = 0;
  for (const auto& [px, py] : points) {
    const double r = py - line.intercept - line.slope * px;
    ss += r * r;
  }
  line.slopeUncertainty = std::sqrt(ss / double(points.size() - 2) / sxx);
  if (!(line.slope < 0) || !finite(line.slope)) {
    line.message = QStringLiteral("La droite ne descend pas : pas de valeur à moitié.");
    return line;
  }
  const double half = kLn2 / -line.slope;
  const double u = half * line.slopeUncertainty / -line.slope;
  line.halfValue = {half, half - u, half + u, false, false};
  line.ok = finite(half) && finite(u);
  if (!line.ok) line.message = QStringLiteral("La droite ne donne pas de valeur finie.");
  return line;
}

// u-space bounds of a profile span to an estimate of θ (log scale: θ = e^u).
Estimate thetaEstimate(const ProfileFit& fit, const ProfileFit::Span& span) {
  return {fit.theta(fit.best()), fit.theta(span.low), fit.theta(span.high), span.lowOpen,
          span.highOpen};
}

// ln 2 / θ: the interval turns over.
Estimate halfOf(const Estimate& theta) {
  return {kLn2 / theta.value, kLn2 / theta.high, kLn2 / theta.low, theta.highOpen, theta.lowOpen};
}

Estimate symmetric(double value, double u) {
  return {value, value - u, value + u, false, false};
}

bool allFinite(std::initializer_list<Estimate> estimates) {
  for (const Estimate& e : estimates)
    if (!finite(e.value) || !finite(e.low) || !finite(e.high)) return false;
  return true;
}

QString notConverging(const QString& why) {
  return QStringLiteral("L'ajustement ne converge pas : %1").arg(why);
}

}  // namespace

// ---- Background ------------------------------------------------------------------------------

BackgroundResult analyseBackground(const std::vector<Run>& runs, const AnalysisSettings& settings) {
  BackgroundResult result;
  startResult(result, settings);
  if (const QString why = checkSettings(settings); !why.isEmpty()) return failed(result, why);
  BackgroundRows rows;
  if (const QString why = backgroundRows(runs, settings.deadTimeMicroseconds * 1e-6, rows);
      !why.isEmpty())
    return failed(result, why);
  if (rows.runs == 0)
    return failed(result, QStringLiteral("Aucune série « Bruit de fond » : étiquetez la mesure "
                                         "faite sans source."));
  const double n = rows.total, t = rows.seconds, b = n / t;
  // The profile of one rate is 2 [n ln(b̂/b) - n + b T]: solved on each side in ln b.
  auto rise = [&](double lnRate) {
    const double rate = std::exp(lnRate);
    return 2 * (n * std::log(b / rate) - n + rate * t) - kIntervalRise;
  };
  auto root = [&](double inside, double outside) {
    for (int i = 0; i < 200 && std::fabs(outside - inside) > 1e-12; ++i) {
      const double mid = 0.5 * (inside + outside);
      (rise(mid) < 0 ? inside : outside) = mid;
    }
    return std::exp(0.5 * (inside + outside));
  };
  const double width = 3 / std::sqrt(n) + 1;
  result.rate = {b, root(std::log(b), std::log(b) - width), root(std::log(b), std::log(b) + width),
                 false, false};
  result.counts = qint64(std::llround(n));
  result.seconds = t;
  result.runs = rows.runs;
  double dev = 0;
  for (std::size_t i = 0; i < rows.n.size(); ++i) {
    dev += deviance(rows.n[i], b * rows.h[i]);
    result.residuals.push_back(residual(double(i), rows.h[i], rows.n[i], b * rows.h[i]));
  }
  setQuality(result, dev, rows.runs, 1);
  result.ok = true;
  return result;
}

// ---- Decay -----------------------------------------------------------------------------------

double DecayResult::rateAt(double t) const {
  return initialRate.value * std::exp(-lambda.value * t) + background.value;
}

double DecayResult::countsAt(double t) const {
  const double l = lambda.value;
  const double decaying = l > 0 ? std::exp(-l * t) * std::expm1(l * period) / l : period;
  return initialRate.value * decaying + background.value * period;
}

DecayResult analyseDecay(const std::vector<Run>& runs, const AnalysisSettings& settings,
                         int sourceRun) {
  constexpr std::size_t kMinRecords = 5;
  DecayResult result;
  startResult(result, settings);
  if (const QString why = checkSettings(settings); !why.isEmpty()) return failed(result, why);
  const double tau = settings.deadTimeMicroseconds * 1e-6;
  int index = sourceRun;
  if (index < 0)
    for (int i = int(runs.size()) - 1; i >= 0 && index < 0; --i)
      if (runs[std::size_t(i)].kind == RunKind::Source) index = i;
  if (index < 0 || index >= int(runs.size()) || runs[std::size_t(index)].kind != RunKind::Source)
    return failed(result, QStringLiteral("Aucune série « Source » : étiquetez la mesure de la "
                                         "source qui décroît."));
  const Run& source = runs[std::size_t(index)];
  BackgroundRows background;
  if (const QString why = backgroundRows(runs, tau, background); !why.isEmpty())
    return failed(result, why);
  result.backgroundFitted = background.runs == 0;
  if (source.records.size() < kMinRecords + (result.backgroundFitted ? 1 : 0))
    return failed(result,
                  QStringLiteral("Trop peu de mesures : %1 période(s) dans la série « Source », "
                                 "il en faut au moins %2.")
                      .arg(source.records.size())
                      .arg(kMinRecords + (result.backgroundFitted ? 1 : 0)));
  Prepared prepared;
  if (const QString why = prepareRun(source, index, tau, prepared); !why.isEmpty())
    return failed(result, why);
  const double sourceRate = prepared.total / prepared.seconds;
  if (!result.backgroundFitted && background.rate() >= sourceRate)
    return failed(result, QStringLiteral("Le bruit de fond (%1 /s) est au moins aussi élevé que "
                                         "la source (%2 /s) : rien ne décroît à ajuster.")
                              .arg(frenchNumber(background.rate(), 2))
                              .arg(frenchNumber(sourceRate, 2)));
  const double period = source.period;
  result.sourceRun = index;
  result.period = period;

  const std::size_t records = source.records.size();
  std::vector<double> times(records), middles(records);
  double first = source.records.front().t, last = first;
  // Records one period apart (the usual case) let e^(-λt) follow from one record to the next
  // by a product instead of an exponential.
  bool evenlySpaced = true;
  for (std::size_t i = 0; i < records; ++i) {
    times[i] = source.records[i].t;
    middles[i] = times[i] - period / 2;
    first = std::min(first, times[i]);
    last = std::max(last, times[i]);
    if (i > 0 && times[i] - times[i - 1] != period) evenlySpaced = false;
  }
  const double duration = last - first + period;

  // Rows: the source's records, then one per background run (a = A, b = b, θ = λ).
  std::vector<double> n = prepared.counts, h(records, period);
  n.insert(n.end(), background.n.begin(), background.n.end());
  h.insert(h.end(), background.h.begin(), background.h.end());
  const std::size_t rows = n.size();
  ProfileFit fit(
      n, h,
      [&times, period, rows, evenlySpaced](double lambda, std::vector<double>& f,
                                           std::vector<double>& df) {
        // The background runs' rows stay at 0 from the first call: no pass to clear them.
        f.resize(rows);
        df.resize(rows);
        // ∫ over [t - Δ, t] of e^(-λs) ds = e^(-λt) (e^(λΔ) - 1) / λ
        const double grown = std::expm1(lambda * period);
        const double width = grown / lambda;
        // d ln f_i / d ln λ = λ (c - t_i), c = d ln width / dλ.
        const double c = period * (1 + 1 / grown) - 1 / lambda;
        if (!evenlySpaced) {
          for (std::size_t i = 0; i < times.size(); ++i)
            f[i] = std::exp(-lambda * times[i]) * width;
        } else {
          // Exact again every 64 records, so rounding cannot build up.
          const double step = std::exp(-lambda * period);
          for (std::size_t i = 0; i < times.size(); ++i)
            f[i] = i % 64 == 0 ? std::exp(-lambda * times[i]) * width : f[i - 1] * step;
        }
        for (std::size_t i = 0; i < times.size(); ++i) df[i] = lambda * (c - times[i]) * f[i];
      },
      true);

  // Start from the students' line (with the background runs' rate, or none).
  const double b0 = result.backgroundFitted ? 0.0 : background.rate();
  const StraightLine guess = studentLine(middles, prepared.counts, b0 * period);
  double lambda0 = guess.ok ? -guess.slope : 3 * kLn2 / duration;
  // Searched from a half-life of a hundredth of a period to a thousand times the run.
  const double lambdaLo = kLn2 / (1000 * duration), lambdaHi = 100 * kLn2 / period;
  lambda0 = std::clamp(lambda0, 2 * lambdaLo, lambdaHi / 2);
  fit.start(sourceRate, b0 > 0 ? b0 : 0.1 * sourceRate);
  // The first step a few of the line's own standard deviations of ln λ: the bracket is found in
  // a handful of evaluations however long the run.
  const double step =
      guess.ok ? std::clamp(3 * guess.slopeUncertainty / -guess.slope, 0.01, 0.3) : 0.3;
  if (!fit.minimise(std::log(lambda0), step, std::log(lambdaLo), std::log(lambdaHi)) ||
      !(fit.a() > 0))
    return failed(result, notConverging(QStringLiteral(
                              "la décroissance n'est pas visible sur la durée de la série.")));
  const ProfileFit::Span span = fit.interval();
  const auto [uA, uB] = fit.coefficientUncertainties();
  result.lambda = thetaEstimate(fit, span);
  result.halfLife = halfOf(result.lambda);
  result.initialRate = symmetric(fit.a(), uA);
  result.background = symmetric(fit.b(), uB);
  if (!allFinite({result.lambda, result.halfLife, result.initialRate, result.background}))
    return failed(result,
                  notConverging(QStringLiteral("les valeurs obtenues ne sont pas finies.")));
  setQuality(result, fit.minimum(), int(rows), 3);
  result.residuals.reserve(records);
  for (std::size_t i = 0; i < records; ++i)
    result.residuals.push_back(
        residual(times[i], period, n[i], fit.a() * fit.f()[i] + fit.b() * period));
  // With background runs the line's b is theirs, as for the first guess.
  result.line =
      result.backgroundFitted ? studentLine(middles, prepared.counts, fit.b() * period) : guess;
  result.ok = true;
  return result;
}

// ---- Absorption and distance -----------------------------------------------------------------

namespace {

// The runs of one kind, one point each (its counts over its time), at x.
struct Points {
  std::vector<double> x, n, t;
};

QString collect(const std::vector<Run>& runs, RunKind kind, double tau, Points& points) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    if (run.kind != kind) continue;
    const double x = kind == RunKind::Screen ? run.thicknessMm : run.distanceCm;
    if (kind == RunKind::Screen && (!finite(x) || x < 0))
      return QStringLiteral(
                 "Épaisseur négative ou illisible (%1 mm) dans la série %2 : "
                 "corrigez-la.")
          .arg(finite(x) ? frenchNumber(x, 1) : QStringLiteral("?"))
          .arg(i + 1);
    if (kind == RunKind::Distance && (!finite(x) || x <= 0))
      return QStringLiteral(
                 "Distance négative, nulle ou illisible (%1 cm) dans la série %2 : "
                 "corrigez-la.")
          .arg(finite(x) ? frenchNumber(x, 1) : QStringLiteral("?"))
          .arg(i + 1);
    Prepared prepared;
    if (const QString why = prepareRun(run, int(i), tau, prepared); !why.isEmpty()) return why;
    points.x.push_back(x);
    points.n.push_back(prepared.total);
    points.t.push_back(prepared.seconds);
  }
  return {};
}

int distinct(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return int(std::unique(x.begin(), x.end()) - x.begin());
}

}  // namespace

double AbsorptionResult::rateAt(double thicknessMm) const {
  return unscreenedRate.value * std::exp(-mu.value * thicknessMm) + background.value;
}

AbsorptionResult analyseAbsorption(const std::vector<Run>& runs, const AnalysisSettings& settings) {
  AbsorptionResult result;
  startResult(result, settings);
  if (const QString why = checkSettings(settings); !why.isEmpty()) return failed(result, why);
  const double tau = settings.deadTimeMicroseconds * 1e-6;
  Points screens;
  if (const QString why = collect(runs, RunKind::Screen, tau, screens); !why.isEmpty())
    return failed(result, why);
  BackgroundRows background;
  if (const QString why = backgroundRows(runs, tau, background); !why.isEmpty())
    return failed(result, why);
  result.backgroundFitted = background.runs == 0;
  const int needed = result.backgroundFitted ? 3 : 2;
  const int thicknesses = distinct(screens.x);
  if (thicknesses < needed)
    return failed(result, QStringLiteral("Trop peu d'écrans : %1 épaisseur(s) différente(s) "
                                         "mesurée(s), il en faut au moins %2.")
                              .arg(thicknesses)
                              .arg(needed));
  const std::size_t count = screens.x.size();
  std::size_t thinnest = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (screens.x[i] < screens.x[thinnest]) thinnest = i;
  const double thinRate = screens.n[thinnest] / screens.t[thinnest];
  if (!result.backgroundFitted && background.rate() >= thinRate)
    return failed(result, QStringLiteral("Le bruit de fond (%1 /s) est au moins aussi élevé que "
                                         "la source derrière l'écran le plus mince (%2 /s) : "
                                         "rien à ajuster.")
                              .arg(frenchNumber(background.rate(), 2))
                              .arg(frenchNumber(thinRate, 2)));
  std::vector<double> n = screens.n, h = screens.t;
  n.insert(n.end(), background.n.begin(), background.n.end());
  h.insert(h.end(), background.h.begin(), background.h.end());
  const std::size_t rows = n.size();
  ProfileFit fit(
      n, h,
      [&screens, rows](double mu, std::vector<double>& f, std::vector<double>& df) {
        f.resize(rows);
        df.resize(rows);
        for (std::size_t i = 0; i < screens.x.size(); ++i) {
          f[i] = screens.t[i] * std::exp(-mu * screens.x[i]);
          df[i] = -mu * screens.x[i] * f[i];
        }
      },
      true);
  const auto [xMin, xMax] = std::minmax_element(screens.x.begin(), screens.x.end());
  const double span = *xMax - *xMin;
  std::vector<double> rates(count);
  for (std::size_t i = 0; i < count; ++i) rates[i] = screens.n[i] / screens.t[i];
  const double b0 = result.backgroundFitted ? 0.0 : background.rate();
  const StraightLine guess = studentLine(screens.x, rates, b0);
  const double muLo = kLn2 / (1000 * span), muHi = 1000 * kLn2 / span;
  const double mu0 = std::clamp(guess.ok ? -guess.slope : kLn2 / span, 2 * muLo, muHi / 2);
  fit.start(thinRate * std::exp(mu0 * *xMin), b0 > 0 ? b0 : 0.1 * thinRate);
  if (!fit.minimise(std::log(mu0), 0.3, std::log(muLo), std::log(muHi)) || !(fit.a() > 0))
    return failed(
        result,
        notConverging(QStringLiteral("le taux ne diminue pas avec l'épaisseur des écrans.")));
  const ProfileFit::Span interval = fit.interval();
  const auto [uA, uB] = fit.coefficientUncertainties();
  result.mu = thetaEstimate(fit, interval);
  result.halfThickness = halfOf(result.mu);
  result.unscreenedRate = symmetric(fit.a(), uA);
  result.background = symmetric(fit.b(), uB);
  if (!allFinite({result.mu, result.halfThickness, result.unscreenedRate, result.background}))
    return failed(result,
                  notConverging(QStringLiteral("les valeurs obtenues ne sont pas finies.")));
  result.screens = int(count);
  setQuality(result, fit.minimum(), int(rows), 3);
  for (std::size_t i = 0; i < count; ++i)
    result.residuals.push_back(residual(screens.x[i], screens.t[i], screens.n[i],
                                        fit.a() * fit.f()[i] + fit.b() * screens.t[i]));
  result.line =
      studentLine(screens.x, rates, result.backgroundFitted ? fit.b() : background.rate());
  result.ok = true;
  return result;
}

double DistanceResult::rateAt(double distanceCm) const {
  const double r = distanceCm + offset.value;
  return (r > 0 ? k.value / (r * r) : 0.0) + background.value;
}

DistanceResult analyseDistance(const std::vector<Run>& runs, const AnalysisSettings& settings) {
  DistanceResult result;
  startResult(result, settings);
  if (const QString why = checkSettings(settings); !why.isEmpty()) return failed(result, why);
  const double tau = settings.deadTimeMicroseconds * 1e-6;
  Points places;
  if (const QString why = collect(runs, RunKind::Distance, tau, places); !why.isEmpty())
    return failed(result, why);
  BackgroundRows background;
  if (const QString why = backgroundRows(runs, tau, background); !why.isEmpty())
    return failed(result, why);
  result.backgroundFitted = background.runs == 0;
  const int needed = result.backgroundFitted ? 4 : 3;
  const int distances = distinct(places.x);
  if (distances < needed)
    return failed(result, QStringLiteral("Trop peu de distances : %1 distance(s) différente(s) "
                                         "mesurée(s), il en faut au moins %2.")
                              .arg(distances)
                              .arg(needed));
  const std::size_t count = places.x.size();
  std::size_t nearest = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (places.x[i] < places.x[nearest]) nearest = i;
  const double nearRate = places.n[nearest] / places.t[nearest];
  if (!result.backgroundFitted && background.rate() >= nearRate)
    return failed(result, QStringLiteral("Le bruit de fond (%1 /s) est au moins aussi élevé que "
                                         "la source à la plus courte distance (%2 /s) : rien à "
                                         "ajuster.")
                              .arg(frenchNumber(background.rate(), 2))
                              .arg(frenchNumber(nearRate, 2)));
  std::vector<double> n = places.n, h = places.t;
  n.insert(n.end(), background.n.begin(), background.n.end());
  h.insert(h.end(), background.h.begin(), background.h.end());
  const std::size_t rows = n.size();
  ProfileFit fit(
      n, h,
      [&places, rows](double d0, std::vector<double>& f, std::vector<double>& df) {
        f.resize(rows);
        df.resize(rows);
        for (std::size_t i = 0; i < places.x.size(); ++i) {
          const double r = places.x[i] + d0;
          f[i] = places.t[i] / (r * r);
          df[i] = -2 * f[i] / r;
        }
      },
      false);
  const double dMin = places.x[nearest];
  const double dMax = *std::max_element(places.x.begin(), places.x.end());
  // d0 keeps every d + d0 above a thousandth of the nearest distance.
  const double lo = -0.999 * dMin, hi = 10 * dMax;
  const double b0 = result.backgroundFitted ? 0.0 : background.rate();
  fit.start(std::max(nearRate - b0, 0.5 * nearRate) * dMin * dMin, b0 > 0 ? b0 : 0.01 * nearRate);
  if (!fit.minimise(0.0, 0.1 * dMin, lo, hi) || !(fit.a() > 0))
    return failed(result,
                  notConverging(QStringLiteral("le taux ne suit pas une loi en 1/(d + d0)².")));
  const ProfileFit::Span interval = fit.interval();
  const auto [uK, uB] = fit.coefficientUncertainties();
  result.offset = {fit.best(), interval.low, interval.high, interval.lowOpen, interval.highOpen};
  result.k = symmetric(fit.a(), uK);
  result.background = symmetric(fit.b(), uB);
  if (!allFinite({result.offset, result.k, result.background}))
    return failed(result,
                  notConverging(QStringLiteral("les valeurs obtenues ne sont pas finies.")));
  result.distances = int(count);
  setQuality(result, fit.minimum(), int(rows), 3);
  for (std::size_t i = 0; i < count; ++i)
    result.residuals.push_back(residual(places.x[i], places.t[i], places.n[i],
                                        fit.a() * fit.f()[i] + fit.b() * places.t[i]));
  result.ok = true;
  return result;
}

// ---- Text ------------------------------------------------------------------------------------

namespace {

constexpr QChar kNbsp(0x00A0);

int decimalsFor(double uncertainty) {
  if (!(uncertainty > 0) || !finite(uncertainty)) return -1;
  return std::clamp(1 - int(std::floor(std::log10(uncertainty))), 0, 9);
}

QString withUnit(const QString& number, const QString& unit) {
  return unit.isEmpty() ? number : number + kNbsp + unit;
}

QString rounded(double value, int decimals) {
  if (!finite(value)) return QStringLiteral("—");
  if (decimals < 0) {
    // No uncertainty: three significant digits.
    const double magnitude = value == 0 ? 0 : std::floor(std::log10(std::fabs(value)));
    decimals = std::clamp(2 - int(magnitude), 0, 9);
  }
  return frenchNumber(value, decimals);
}

QString verdict(const FitOutcome& result) {
  if (result.degreesOfFreedom < 1)
    return QStringLiteral("Verdict : aucun degré de liberté, l'accord ne peut pas être jugé.");
  const QString p = result.pValue < 0.001 ? QStringLiteral("p") + kNbsp + QStringLiteral("<") +
                                                kNbsp + frenchNumber(0.001, 3)
                                          : QStringLiteral("p") + kNbsp + QStringLiteral("=") +
                                                kNbsp + frenchNumber(result.pValue, 3);
  return result.pValue >= 0.05
             ? QStringLiteral("Verdict : les mesures sont compatibles avec le modèle (%1).").arg(p)
             : QStringLiteral("Verdict : les mesures s'écartent du modèle (%1).").arg(p);
}

QString devianceLine(const FitOutcome& result) {
  return QStringLiteral("Déviance : %1 pour %2 degré(s) de liberté")
      .arg(frenchNumber(result.deviance, 1))
      .arg(result.degreesOfFreedom);
}

QString backgroundSource(const FitOutcome& result) {
  return result.backgroundFitted ? QStringLiteral("ajusté : aucune série « Bruit de fond »")
                                 : QStringLiteral("mesuré par les séries « Bruit de fond »");
}

QString deadTimeLine(const FitOutcome& result) {
  return QStringLiteral(
             "Temps mort τ = %1 µs : comptages corrigés n / (1 − n τ / Δ) avant "
             "l'ajustement.")
      .arg(frenchNumber(result.deadTimeMicroseconds, result.deadTimeMicroseconds < 10 ? 1 : 0));
}

void commonLines(QStringList& lines, const FitOutcome& result) {
  lines << devianceLine(result) << verdict(result);
  if (result.deadTimeCorrected) lines << deadTimeLine(result);
}

QString lineText(const StraightLine& line, const QString& name, const QString& unit) {
  if (!line.ok) return line.label + QStringLiteral(" : ") + line.message;
  QString text = line.label + QStringLiteral(" : ") + name + QStringLiteral(" = ") +
                 frenchEstimate(line.halfValue, unit);
  if (line.leftOut > 0)
    text += QStringLiteral(" (%1 point(s) sur %2 écartés : n ≤ b)")
                .arg(line.leftOut)
                .arg(line.leftOut + line.points);
  return text;
}

QString csvNumber(double value) {
  if (!finite(value)) return {};
  QString text = QString::number(value, 'g', 10);
  text.replace(QLatin1Char('.'), QLatin1Char(','));
  return text;
}

QString csvRow(const QString& name, const Estimate& e, const QString& unit) {
  return QStringList{name, csvNumber(e.value), e.lowOpen ? QString() : csvNumber(e.low),
                     e.highOpen ? QString() : csvNumber(e.high), unit}
      .join(QLatin1Char(';'));
}

QString csvQuality(const FitOutcome& result) {
  QStringList lines;
  lines << QStringLiteral("déviance;%1;;;").arg(csvNumber(result.deviance))
        << QStringLiteral("degrés de liberté;%1;;;").arg(result.degreesOfFreedom)
        << QStringLiteral("p;%1;;;").arg(csvNumber(result.pValue))
        << QStringLiteral("bruit de fond ajusté;%1;;;")
               .arg(result.backgroundFitted ? QStringLiteral("oui") : QStringLiteral("non"))
        << QStringLiteral("temps mort;%1;;;µs").arg(csvNumber(result.deadTimeMicroseconds));
  return lines.join(QLatin1Char('\n'));
}

QString csvPoints(const FitOutcome& result, const QString& x) {
  QStringList lines;
  lines << QStringLiteral("%1;durée (s);observé;attendu;résidu").arg(x);
  for (const Residual& r : result.residuals)
    lines << QStringList{csvNumber(r.x), csvNumber(r.seconds), csvNumber(r.observed),
                         csvNumber(r.expected), csvNumber(r.deviance)}
                 .join(QLatin1Char(';'));
  return lines.join(QLatin1Char('\n'));
}

QString csvHeader() {
  return QStringLiteral("grandeur;valeur;bas (68 %);haut (68 %);unité");
}

}  // namespace

QString frenchRounded(double value, double uncertainty) {
  return rounded(value, decimalsFor(uncertainty));
}

QString frenchEstimate(const Estimate& e, const QString& unit) {
  if (!finite(e.value) || !finite(e.low) || !finite(e.high)) return QStringLiteral("—");
  const double below = e.value - e.low, above = e.high - e.value;
  const int decimals = decimalsFor(std::min(e.lowOpen ? above : below, e.highOpen ? below : above));
  const QString value = withUnit(rounded(e.value, decimals), unit);
  const QString percent = QStringLiteral("68") + kNbsp + QStringLiteral("%");
  if (e.lowOpen && e.highOpen) return value + QStringLiteral(" (%1 : non borné)").arg(percent);
  if (e.highOpen)
    return value + QStringLiteral(" (%1 : au moins %2)")
                       .arg(percent, withUnit(rounded(e.low, decimals), unit));
  if (e.lowOpen)
    return value + QStringLiteral(" (%1 : au plus %2)")
                       .arg(percent, withUnit(rounded(e.high, decimals), unit));
  if (!(below > 0) && !(above > 0)) return value;
  // Nearly symmetric: « ± u » reads better than the two bounds.
  if (std::fabs(above - below) <= 0.1 * (above + below) / 2)
    return withUnit(
        rounded(e.value, decimals) + QStringLiteral(" ± ") + rounded(e.uncertainty(), decimals),
        unit);
  return value +
         QStringLiteral(" (%1 : %2 à %3)")
             .arg(percent, rounded(e.low, decimals), withUnit(rounded(e.high, decimals), unit));
}

QString backgroundText(const BackgroundResult& result) {
  if (!result.ok) return result.message;
  QStringList lines;
  lines << QStringLiteral("Bruit de fond : b = %1")
               .arg(frenchEstimate(result.rate, QStringLiteral("/s")))
        << QStringLiteral("%1 coups en %2 s (%3 série(s))")
               .arg(frenchNumber(double(result.counts), 0))
               .arg(frenchNumber(result.seconds, 0))
               .arg(result.runs);
  if (result.runs > 1)
    commonLines(lines, result);
  else if (result.deadTimeCorrected)
    lines << deadTimeLine(result);
  return lines.join(QLatin1Char('\n'));
}

QString decayText(const DecayResult& result) {
  if (!result.ok) return result.message;
  QStringList lines;
  lines << QStringLiteral("Décroissance (maximum de vraisemblance, loi de Poisson)")
        << QStringLiteral("T½ = %1").arg(frenchEstimate(result.halfLife, QStringLiteral("s")))
        << QStringLiteral("λ = %1").arg(frenchEstimate(result.lambda, QStringLiteral("/s")))
        << QStringLiteral("A = %1").arg(frenchEstimate(result.initialRate, QStringLiteral("/s")))
        << QStringLiteral("b = %1 (%2)")
               .arg(frenchEstimate(result.background, QStringLiteral("/s")),
                    backgroundSource(result));
  commonLines(lines, result);
  lines << lineText(result.line, QStringLiteral("T½"), QStringLiteral("s"));
  return lines.join(QLatin1Char('\n'));
}

QString absorptionText(const AbsorptionResult& result) {
  if (!result.ok) return result.message;
  QStringList lines;
  lines << QStringLiteral("Absorption (maximum de vraisemblance, loi de Poisson), %1 écran(s)")
               .arg(result.screens)
        << QStringLiteral("μ = %1").arg(frenchEstimate(result.mu, QStringLiteral("/mm")))
        << QStringLiteral("x½ = %1").arg(frenchEstimate(result.halfThickness, QStringLiteral("mm")))
        << QStringLiteral("R0 = %1").arg(
               frenchEstimate(result.unscreenedRate, QStringLiteral("/s")))
        << QStringLiteral("b = %1 (%2)")
               .arg(frenchEstimate(result.background, QStringLiteral("/s")),
                    backgroundSource(result));
  commonLines(lines, result);
  lines << lineText(result.line, QStringLiteral("x½"), QStringLiteral("mm"));
  return lines.join(QLatin1Char('\n'));
}

QString distanceText(const DistanceResult& result) {
  if (!result.ok) return result.message;
  QStringList lines;
  lines << QStringLiteral(
               "Distance : R(d) = k / (d + d0)² + b (maximum de vraisemblance), %1 "
               "distance(s)")
               .arg(result.distances)
        << QStringLiteral("k = %1").arg(frenchEstimate(result.k, QStringLiteral("cm²/s")))
        << QStringLiteral("d0 = %1").arg(frenchEstimate(result.offset, QStringLiteral("cm")))
        << QStringLiteral("b = %1 (%2)")
               .arg(frenchEstimate(result.background, QStringLiteral("/s")),
                    backgroundSource(result));
  commonLines(lines, result);
  return lines.join(QLatin1Char('\n'));
}

QString decayCsv(const DecayResult& result) {
  if (!result.ok) return result.message;
  QStringList lines;
  lines << csvHeader() << csvRow(QStringLiteral("T½"), result.halfLife, QStringLiteral("s"))
        << csvRow(QStringLiteral("λ"), result.lambda, QStringLiteral("/s"))
        << csvRow(QStringLiteral("A"), result.initialRate, QStringLiteral("/s"))
        << csvRow(QStringLiteral("b"), result.background, QStringLiteral("/s"))
        << csvQuality(result);
  if (result.line.ok)
    lines << csvRow(QStringLiteral("T½ (droite sur ln(n − b))"), result.line.halfValue,
                    QStringLiteral("s"));
  lines << QString() << csvPoints(result, QStringLiteral("t (s)"));
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString absorptionCsv(const AbsorptionResult& result) {
  if (!result.ok) return result.message;
  QStringList lines;
  lines << csvHeader() << csvRow(QStringLiteral("μ"), result.mu, QStringLiteral("/mm"))
        << csvRow(QStringLiteral("x½"), result.halfThickness, QStringLiteral("mm"))
        << csvRow(QStringLiteral("R0"), result.unscreenedRate, QStringLiteral("/s"))
        << csvRow(QStringLiteral("b"), result.background, QStringLiteral("/s"))
        << csvQuality(result);
  if (result.line.ok)
    lines << csvRow(QStringLiteral("x½ (droite sur ln(n − b))"), result.line.halfValue,
                    QStringLiteral("mm"));
  lines << QString() << csvPoints(result, QStringLiteral("épaisseur (mm)"));
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString distanceCsv(const DistanceResult& result) {
  if (!result.ok) return result.message;
  QStringList lines;
  lines << csvHeader() << csvRow(QStringLiteral("k"), result.k, QStringLiteral("cm²/s"))
        << csvRow(QStringLiteral("d0"), result.offset, QStringLiteral("cm"))
        << csvRow(QStringLiteral("b"), result.background, QStringLiteral("/s"))
        << csvQuality(result) << QString() << csvPoints(result, QStringLiteral("distance (cm)"));
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace norva::stats
