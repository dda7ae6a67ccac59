// SPDX-License-Identifier: GPL-3.0-or-later
// The series and its clock on a simulated counter: the time a poll gives, the path of a reply
// (relayed before the table is touched), the periods a late reply covers.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "common/recording_ui.h"
#include "common/wait.h"
#include "counter/comport.h"
#include "counter/serial_backend.h"
#include "counter/simulated_counter.h"
#include "station/series_clock.h"

namespace norva::test {
namespace {

class SeriesClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    counter::SimulatedCounter::removeAll();
    device = counter::SimulatedCounter::create(QStringLiteral("sim:s"));
    device->setReplyDelay(0);
    device->setFixedCount(7);
    port.setBackendFactory(counter::serialBackendFactory(false));
    port.OnPacket = [this](const QByteArray& text) { series.take(text); };
    port.setPort(QStringLiteral("sim:s"));
    port.Open();
    series.newTable();
  }
  void TearDown() override {
    port.Close();
    counter::SimulatedCounter::removeAll();
  }

  // One period and the reply it brings.
  void pollAndWait() {
    const auto before = series.records().lineCount();
    series.poll();
    ASSERT_TRUE(waitFor([&] { return series.records().lineCount() > before; }));
  }

  RecordingUi ui;
  std::shared_ptr<counter::SimulatedCounter> device;
  counter::TComPort port;
  app::SeriesClock series{port};
};

TEST_F(SeriesClockTest, EachPollAdvancesTheTimeByThePeriodAndItsReplyCarriesIt) {
  series.setPeriodSeconds(10);
  series.start();
  EXPECT_TRUE(series.running());
  pollAndWait();
  pollAndWait();
  EXPECT_EQ(series.elapsedSeconds(), 20);
  EXPECT_EQ(series.records().lines().mid(2), (QStringList{"10\t7", "20\t7"}));
  ASSERT_EQ(series.records().runs().size(), 1u);
  series.stop();
  EXPECT_FALSE(series.running());
  EXPECT_EQ(series.elapsedSeconds(), 0);
}

TEST_F(SeriesClockTest, AReplyIsRelayedBeforeTheTableHasIt) {
  qsizetype linesWhenRelayed = -1;
  qint32 secondsRelayed = -1;
  QObject::connect(&series, &app::SeriesClock::readingTaken,
                   [&](qint32 seconds, const QByteArray& text) {
                     linesWhenRelayed = series.records().lineCount();
                     secondsRelayed = seconds;
                     EXPECT_EQ(text, QByteArray("7"));
                   });
  pollAndWait();
  EXPECT_EQ(secondsRelayed, 5);
  EXPECT_EQ(linesWhenRelayed, 2) << "the table had the line before the clients";
}

// Two polls lost by a stalled counter: the reply to the third covers three periods, takes the
// time of the poll it answers, and is marked.
TEST_F(SeriesClockTest, AReplyAfterUnansweredPollsCoversTheirPeriods) {
  device->setStalled(true);
  series.poll();
  series.poll();
  device->setStalled(false);
  pollAndWait();
  EXPECT_EQ(series.records().lines().mid(2), QStringList{"15\t7"});
  EXPECT_TRUE(series.records().coversSeveralPeriods(series.records().lineCount() - 1));
  pollAndWait();
  EXPECT_FALSE(series.records().coversSeveralPeriods(series.records().lineCount() - 1));
}

TEST_F(SeriesClockTest, PollsToAPulledAdapterAdvanceTimeWithoutWriting) {
  device->unplug();
  ASSERT_TRUE(waitFor([&] { return port.deviceLost(); }));
  QSignalSpy failed(&series, &app::SeriesClock::pollFailed);
  device->clearWrites();
  series.poll();
  series.poll();
  EXPECT_EQ(series.elapsedSeconds(), 10);
  EXPECT_EQ(failed.count(), 0);
  EXPECT_TRUE(device->writes().isEmpty());
}

TEST_F(SeriesClockTest, AFailedPollIsToldAndTheClockGoesOn) {
  port.Close();
  QSignalSpy failed(&series, &app::SeriesClock::pollFailed);
  series.poll();
  ASSERT_EQ(failed.count(), 1);
  EXPECT_FALSE(failed.at(0).at(0).toString().isEmpty());
  EXPECT_EQ(series.elapsedSeconds(), 5);
}

}  // namespace
}  // namespace norva::test
