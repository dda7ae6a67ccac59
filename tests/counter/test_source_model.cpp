// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated counter's sources: the pulses each counting period expects, and a seeded counter
// that replays the same Poisson counts.
#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <memory>
#include <vector>

#include "common/wait.h"
#include "counter/serial_backend.h"
#include "counter/simulated_counter.h"
#include "counter/source_model.h"

namespace norva::test {
namespace {

using counter::SourceModel;

// The integral of the rate by the midpoint rule, to check the closed forms against.
double integrate(const SourceModel& model, double t0, double t1) {
  // The slice width follows the interval: 0 to 30 gives 0.0015, fine enough to keep the kink where
  // a decay starts within the tolerance used below.
  constexpr int kSteps = 20000;
  double sum = 0;
  const double h = (t1 - t0) / kSteps;
  for (int i = 0; i < kSteps; ++i) sum += model.rateAt(t0 + (i + 0.5) * h) * h;
  return sum;
}

TEST(SourceModel, ExpectedPulsesAreTheIntegralOfTheRate) {
  struct Case {
    const char* what;
    std::function<void(SourceModel&)> set;
    double t0, t1;
    double rateAtStart;  // rateAt(0)
  };
  const double ln2 = std::log(2.0);
  // Cases that leave the background alone rely on its default of 0.3, so a steady source of 20
  // gives 20.3. A decay starting at 2 still gives its full 50 at time 0: the activity is flat
  // until then.
  const Case cases[] = {
      {"background only", [](SourceModel& m) { m.setBackground(0.5); }, 0, 5, 0.5},
      {"steady source", [](SourceModel& m) { m.setSource(20); }, 0, 5, 20.3},
      {"decay", [](SourceModel& m) { m.setDecay(153, 50, 0); }, 100, 105, 50.3},
      {"decay across its start", [](SourceModel& m) { m.setDecay(10, 50, 2); }, 0, 30, 50.3},
      {"screen",
       [](SourceModel& m) {
         m.setSource(20);
         m.setScreen(0.2, 3);
       },
       0, 5, 20 * std::exp(-0.6) + 0.3},
      {"distance: rate d0² / (d + d0)²",
       [](SourceModel& m) {
         // With d0 = 1 the factor at distance 5 is 1 / 36, so 36 falls to 1 and the background
         // makes it 1.3.
         m.setSource(36);
         m.setDistance(5);
       },
       0, 5, 1.3},
      {"everything off again",
       [](SourceModel& m) {
         // removeSource has to end the decay too, since the rate must come back to the bare
         // background.
         m.setDecay(153, 50, 0);
         m.setScreen(0.2, 3);
         m.setDistance(5);
         m.removeSource();
         m.removeScreen();
         m.removeDistance();
       },
       0, 5, 0.3},
  };
  for (const Case& c : cases) {
    SourceModel model;
    c.set(model);
    EXPECT_NEAR(model.rateAt(0), c.rateAtStart, 1e-9) << c.what;
    EXPECT_NEAR(model.expected(c.t0, c.t1), integrate(model, c.t0, c.t1),
                1e-6 * model.expected(c.t0, c.t1))
        << c.what;
  }
  SourceModel decay;
  decay.setBackground(0);
  decay.setDecay(153, 50, 0);
  EXPECT_NEAR(decay.rateAt(153), 25, 1e-9);
  EXPECT_NEAR(decay.rateAt(306), 12.5, 1e-9);
  // A million seconds is over 6500 half-lives, so the integral has reached its limit, activity ×
  // half-life / ln 2, about 11037 pulses.
  EXPECT_NEAR(decay.expected(0, 1e6), 50 * 153 / ln2, 1e-6);
}

TEST(SourceModel, SeededCountsAreReproducibleAndPoisson) {
  SourceModel model;
  model.setBackground(0.5);
  model.setDecay(153, 50, 0);
  std::mt19937 a(42), b(42), c(43);
  const std::vector<qint64> first = model.countPeriods(0, 5, 180, a);
  EXPECT_EQ(first, model.countPeriods(0, 5, 180, b));
  EXPECT_NE(first, model.countPeriods(0, 5, 180, c));
  // Over many seeds, the total of a run is Poisson: its mean and variance are its expectation.
  const double expected = model.expected(0, 900);
  double sum = 0, squares = 0;
  constexpr int kRuns = 400;
  for (unsigned seed = 1; seed <= kRuns; ++seed) {
    std::mt19937 rng(seed);
    double total = 0;
    for (qint64 n : model.countPeriods(0, 5, 180, rng)) total += double(n);
    sum += total;
    squares += total * total;
  }
  const double mean = sum / kRuns, variance = squares / kRuns - mean * mean;
  // About 11300 pulses are expected per run, so the mean of 400 runs has a standard error near
  // 5.3; four of them are allowed.
  EXPECT_NEAR(mean, expected, 4 * std::sqrt(expected / kRuns));
  // A variance taken from 400 runs scatters by about sqrt(2 / 400), or 7 %, hence the wide bound.
  EXPECT_NEAR(variance / expected, 1, 0.25);
}

// The counter on its port: each poll's reply counts the decaying source over the time since
// the previous poll, on the test's own clock; the same seed plays the same lab again.
TEST(SimulatedSource, ASeededCounterReplaysTheSameDecay) {
  auto play = [](unsigned seed) {
    counter::SimulatedCounter::removeAll();
    auto device = counter::SimulatedCounter::create(QStringLiteral("sim:lab"));
    device->setReplyDelay(0);
    // Shared with the clock's lambda, so the time stays valid if the device outlives this call.
    auto now = std::make_shared<qint64>(1'000'000);
    device->setClock([now] { return *now; });
    device->setSeed(seed);
    device->setRate(0.5);
    // The decay starts at the device's current time, which makes the first poll cover 0 to 5 s of
    // the reference model below.
    device->model().setDecay(153, 50, device->nowSeconds());
    auto backend = counter::createSerialBackend(QStringLiteral("sim:lab"));
    backend->open(QStringLiteral("sim:lab"), {});
    QByteArray received;
    const auto read = [&] { received += backend->readAll(); };
    QObject::connect(backend.get(), &counter::SerialBackend::readyReadNow, read);
    QObject::connect(backend.get(), &counter::SerialBackend::readyRead, read);
    backend->write("IDRC");
    std::vector<qint64> counts;
    for (int i = 0; i < 180; ++i) {
      *now += 5000;
      // Cleared before the poll, so that the end of the previous reply cannot satisfy the wait.
      received.clear();
      backend->write("LRC");
      // A poll without an answer returns the short list, which the size check after the first play
      // reports.
      if (!waitFor([&] { return received.endsWith("RC"); })) return counts;
      // Drops one leading character and the final "RC": a reply of 5 characters leaves the 2
      // digits between them.
      counts.push_back(received.mid(1, received.size() - 3).toLongLong());
    }
    backend->close();
    return counts;
  };
  const std::vector<qint64> first = play(42);
  ASSERT_EQ(first.size(), 180u);
  EXPECT_EQ(play(42), first);
  SourceModel truth;
  truth.setBackground(0.5);
  truth.setDecay(153, 50, 0);
  double total = 0, early = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    total += double(first[i]);
    if (i < 30) early += double(first[i]);
  }
  const double expected = truth.expected(0, 900), expectedEarly = truth.expected(0, 150);
  EXPECT_NEAR(total, expected, 4 * std::sqrt(expected));
  // The first 150 s expect about 5500 pulses. A flat source with the same total would give about
  // 1900, so this checks the decay's shape.
  EXPECT_NEAR(early, expectedEarly, 4 * std::sqrt(expectedEarly));
  counter::SimulatedCounter::removeAll();
}

}  // namespace
}  // namespace norva::test
