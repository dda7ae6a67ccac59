// SPDX-License-Identifier: GPL-3.0-or-later
// The port component on the simulated device: the order of its reports, reception and writes.
#include <gtest/gtest.h>

#include <QStringList>

#include "common/recording_ui.h"
#include "common/wait.h"
#include "counter/comport.h"
#include "counter/simulated_counter.h"
#include "platform/errors.h"

namespace norva::test {
namespace {

using counter::SimulatedCounter;
using counter::TComPort;

QString onOff(bool on) {
  return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Every report of the port, in one list: the two lamps, the after-open and CTS handlers and the
// packets.
class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatedCounter::removeAll();
    a = SimulatedCounter::create(QStringLiteral("sim:a"));
    b = SimulatedCounter::create(QStringLiteral("sim:b"));
    QObject::connect(&port, &TComPort::connLampChanged,
                     [this](bool lit) { log << QStringLiteral("ComLed1:") + onOff(lit); });
    QObject::connect(&port, &TComPort::ctsLampChanged,
                     [this](bool lit) { log << QStringLiteral("ComLed3:") + onOff(lit); });
    port.OnAfterOpen = [this] { log << QStringLiteral("OnAfterOpen"); };
    port.OnCTSChange = [this](bool on) { log << QStringLiteral("OnCTSChange:") + onOff(on); };
    port.OnPacket = [this](const QByteArray& text) {
      log << QStringLiteral("packet:") + QString::fromLatin1(text);
    };
    port.OnLineEventError = [this](const QString& text) { lineErrors << text; };
    port.setPort(QStringLiteral("sim:a"));
  }

  void TearDown() override {
    port.OnCTSChange = nullptr;
    port.OnAfterOpen = nullptr;
    try {
      port.Close();
    } catch (const Exception&) {
    }
    SimulatedCounter::removeAll();
  }

  static const QStringList& openedWithCtsOn() {
    static const QStringList reports{"ComLed1:1", "OnAfterOpen", "ComLed3:1", "OnCTSChange:1"};
    return reports;
  }
  static const QStringList& closed() {
    static const QStringList reports{"ComLed3:0", "OnCTSChange:0", "ComLed1:0"};
    return reports;
  }

  RecordingUi ui;
  std::shared_ptr<SimulatedCounter> a;
  std::shared_ptr<SimulatedCounter> b;
  TComPort port;
  QStringList log;
  QStringList lineErrors;
};

TEST_F(ComPortTest, OpenReportsLampThenAfterOpenThenCts) {
  port.Open();
  EXPECT_EQ(log, openedWithCtsOn());
  EXPECT_TRUE(port.Connected());
  EXPECT_TRUE(a->isOpen());
}

TEST_F(ComPortTest, OpenWithoutCounterReportsCtsOff) {
  a->setCts(false);
  port.Open();
  EXPECT_EQ(log, (QStringList{"ComLed1:1", "OnAfterOpen", "ComLed3:0", "OnCTSChange:0"}));
}

TEST_F(ComPortTest, CloseReportsCtsOffWhileStillOpenThenPutsTheLampOut) {
  port.Open();
  log.clear();
  bool openDuringReport = false;
  port.OnCTSChange = [&](bool on) {
    log << QStringLiteral("OnCTSChange:") + onOff(on);
    openDuringReport = port.Connected() && a->isOpen();
  };
  port.Close();
  EXPECT_EQ(log, closed());
  EXPECT_TRUE(openDuringReport);
  EXPECT_FALSE(port.Connected());
  EXPECT_FALSE(a->isOpen());
}

TEST_F(ComPortTest, OpeningAnOpenPortAndClosingAClosedPortDoNothing) {
  port.Close();
  port.setConnected(false);
  EXPECT_TRUE(log.isEmpty());
  port.Open();
  log.clear();
  port.Open();
  port.setConnected(true);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(a->openCount(), 1);
}

TEST_F(ComPortTest, SettingThePortName) {
  // Closed: only the name changes.
  port.setPort(QStringLiteral("sim:b"));
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(b->openCount(), 0);
  port.setPort(QStringLiteral("sim:a"));
  port.Open();
  log.clear();
  // The same name: nothing happens.
  port.setPort(QStringLiteral("sim:a"));
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(a->openCount(), 1);
  // Another name while open: closed, then opened under the new name, with both sets of reports.
  b->setCts(false);
  port.setPort(QStringLiteral("sim:b"));
  EXPECT_EQ(log,
            closed() + QStringList({"ComLed1:1", "OnAfterOpen", "ComLed3:0", "OnCTSChange:0"}));
  EXPECT_EQ(port.Port(), QStringLiteral("sim:b"));
  EXPECT_FALSE(a->isOpen());
  EXPECT_TRUE(b->isOpen());
}

TEST_F(ComPortTest, FailedOpenReportsNothingAndStaysClosed) {
  struct Failure {
    const char* name;
    std::function<void()> arrange;
    QString message;
  };
  const Failure failures[] = {
      {"busy", [this] { a->setBusy(true); }, "Unable to open com port (win error code: 5)"},
      {"absent", [this] { a->unplug(); }, "Unable to open com port (win error code: 2)"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    a->setBusy(false);
    a->plugIn();
    f.arrange();
    log.clear();
    try {
      port.Open();
      ADD_FAILURE() << "the open succeeded";
    } catch (const EComPort& e) {
      EXPECT_EQ(e.message(), f.message);
    }
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(a->isOpen());
  }
}

TEST_F(ComPortTest, ReopeningUnderANameThatFailsLeavesThePortClosed) {
  port.Open();
  b->setBusy(true);
  log.clear();
  EXPECT_THROW(port.setPort(QStringLiteral("sim:b")), EComPort);
  EXPECT_EQ(log, closed());
  EXPECT_FALSE(port.Connected());
  EXPECT_FALSE(a->isOpen());
  EXPECT_EQ(port.Port(), QStringLiteral("sim:b"));
}

TEST_F(ComPortTest, HandlerErrorsDuringOpenReachTheCallerAndThePortStaysOpen) {
  port.OnCTSChange = [this](bool on) {
    log << QStringLiteral("OnCTSChange:") + onOff(on);
    throw EComPort(QStringLiteral("from the CTS handler"));
  };
  try {
    port.Open();
    ADD_FAILURE() << "no error";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.message(), QStringLiteral("from the CTS handler"));
  }
  EXPECT_EQ(log, openedWithCtsOn());
  EXPECT_TRUE(port.Connected());
  EXPECT_TRUE(a->isOpen());

  // The same from the after-open handler: the call ends there.
  port.OnCTSChange = [this](bool on) { log << QStringLiteral("OnCTSChange:") + onOff(on); };
  port.Close();
  port.OnAfterOpen = [this] {
    log << QStringLiteral("OnAfterOpen");
    throw EComPort(QStringLiteral("from the after-open handler"));
  };
  log.clear();
  EXPECT_THROW(port.Open(), EComPort);
  EXPECT_EQ(log, (QStringList{"ComLed1:1", "OnAfterOpen"}));
  EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortTest, HandlerErrorDuringCloseReachesTheCallerAndThePortIsReleased) {
  port.Open();
  log.clear();
  port.OnCTSChange = [this](bool on) {
    log << QStringLiteral("OnCTSChange:") + onOff(on);
    throw EComPort(QStringLiteral("from the CTS handler"));
  };
  EXPECT_THROW(port.Close(), EComPort);
  EXPECT_EQ(log, closed());
  EXPECT_FALSE(port.Connected());
  EXPECT_FALSE(a->isOpen());
  // The device can be opened again.
  port.OnCTSChange = nullptr;
  EXPECT_NO_THROW(port.Open());
}

TEST_F(ComPortTest, EverythingQueuedIsReadAsOneChunk) {
  port.Open();
  log.clear();
  int bufferDuringFirstReply = -1;
  port.OnPacket = [&](const QByteArray& text) {
    if (bufferDuringFirstReply < 0) bufferDuringFirstReply = port.dataPacket().buffer().size();
    log << QStringLiteral("packet:") + QString::fromLatin1(text);
  };
  // Three arrivals before the main thread gets to them: read together, so the second reply is
  // already complete when the first is handed over.
  a->inject("L1RC");
  a->inject("L2");
  a->inject("RC");
  settle();
  EXPECT_EQ(log, (QStringList{"packet:1", "packet:2"}));
  EXPECT_EQ(bufferDuringFirstReply, 0);
}

TEST_F(ComPortTest, WritesGoOutOneCallPerStringAndEmptyWritesNothing) {
  port.Open();
  EXPECT_EQ(port.WriteStr(""), 0);
  EXPECT_TRUE(a->writes().isEmpty());
  EXPECT_EQ(port.WriteStr("ID\r\n"), 4);
  port.WriteCommand({"L", "R", "C"});
  EXPECT_EQ(a->writes(), (QList<QByteArray>{"ID\r\n", "L", "R", "C"}));
}

TEST_F(ComPortTest, WriteOnAClosedPortFails) {
  try {
    port.WriteStr("M");
    ADD_FAILURE() << "no error";
  } catch (const EComPort& e) {
    EXPECT_TRUE(
        e.message().startsWith(QStringLiteral("WriteFile function failed (win error code: ")))
        << e.message().toStdString();
  }
  EXPECT_TRUE(a->writes().isEmpty());
}

TEST_F(ComPortTest, CtsChangeIsReportedOncePerChange) {
  port.Open();
  log.clear();
  // Line flickers before the main thread looks: the state it then reads is reported once.
  a->setCts(false);
  a->setCts(true);
  a->setCts(false);
  settle();
  EXPECT_EQ(log, (QStringList{"ComLed3:0", "OnCTSChange:0"}));
  log.clear();
  a->setCts(false);
  settle();
  EXPECT_TRUE(log.isEmpty());
  a->setCts(true);
  settle();
  EXPECT_EQ(log, (QStringList{"ComLed3:1", "OnCTSChange:1"}));
  // A flicker that ends where it began reports nothing.
  log.clear();
  a->setCts(false);
  a->setCts(true);
  settle();
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(ComPortTest, BytesArrivingWithACtsChangeReachTheAssemblerFirst) {
  port.Open();
  log.clear();
  a->inject("L5RC");
  a->setCts(false);
  settle();
  EXPECT_EQ(log, (QStringList{"packet:5", "ComLed3:0", "OnCTSChange:0"}));
}

TEST_F(ComPortTest, ErrorOfALineEventHandlerIsReportedAndReceptionGoesOn) {
  port.Open();
  log.clear();
  port.OnPacket = [this](const QByteArray& text) {
    log << QStringLiteral("packet:") + QString::fromLatin1(text);
    if (text == "1") throw EComPort(QStringLiteral("from the packet handler"));
  };
  a->inject("L1RC");
  ASSERT_TRUE(waitFor([&] { return !lineErrors.isEmpty(); }));
  EXPECT_EQ(lineErrors, QStringList{"from the packet handler"});
  a->inject("L2RC");
  ASSERT_TRUE(waitFor([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (QStringList{"packet:1", "packet:2"}));
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(ComPortTest, ReplyWhoseTimeHasComeIsHandledWithoutAnotherPass) {
  port.Open();
  log.clear();
  // The device's own reply timer hands the reply over: it is read and cut at once, inside that
  // call, not on a later turn of the event loop.
  auto* backend = qobject_cast<counter::SimulatedBackend*>(port.backend());
  ASSERT_TRUE(backend);
  backend->deliverNow("L7RC");
  EXPECT_EQ(log, QStringList{"packet:7"});
  // While a handler runs, a reply that comes is kept for afterwards, in order.
  log.clear();
  port.OnPacket = [&](const QByteArray& text) {
    log << QStringLiteral("packet:") + QString::fromLatin1(text);
    if (text == "1") backend->deliverNow("L2RC");
  };
  backend->deliverNow("L1RC");
  settle();
  EXPECT_EQ(log, (QStringList{"packet:1", "packet:2"}));
}

TEST_F(ComPortTest, CtsStateIsReadFromTheLine) {
  EXPECT_THROW(port.CTS(), EComPort);  // closed
  port.Open();
  EXPECT_TRUE(port.CTS());
  a->setCts(false);
  EXPECT_FALSE(port.CTS());
}

}  // namespace
}  // namespace norva::test

namespace norva::test {
namespace {

// The simulated counter's reply to a poll: the pulses of its natural background since it was
// opened or last polled, also when no start command came first.
TEST_F(ComPortTest, SimulatedCounterCountsFromTheOpenOrTheLastPoll) {
  a->setReplyDelay(0);
  a->setSeed(7);
  // The counter's own clock, at a date of today: a count from the epoch would be huge.
  qint64 nowMs = 1'780'000'000'000;
  a->setClock([&nowMs] { return nowMs; });
  QList<int> counts;
  port.OnPacket = [&](const QByteArray& text) { counts << text.toInt(); };
  const auto poll = [&] {
    const qsizetype before = counts.size();
    port.WriteCommand({"L", "R", "C"});
    return waitFor([&] { return counts.size() == before + 1; });
  };
  // Natural background (0.3 pulse a second), polled without a start command right after the
  // open: a handful of pulses at most, not the ~5·10^8 of a count from the epoch.
  port.Open();
  ASSERT_TRUE(poll());
  ASSERT_LT(counts[0], 1000);
  port.Close();
  // The time counted is the time since the open, then since the last poll.
  a->setRate(1000.0);
  port.Open();
  nowMs += 200;
  ASSERT_TRUE(poll());
  nowMs += 100;
  ASSERT_TRUE(poll());
  // About 200 and 100 pulses: Poisson counts, within five standard deviations.
  EXPECT_NEAR(counts[1], 200, 5 * 14.2);
  EXPECT_NEAR(counts[2], 100, 5 * 10.0);
  // No time passed: nothing counted.
  ASSERT_TRUE(poll());
  EXPECT_EQ(counts[3], 0);
}

}  // namespace
}  // namespace norva::test
