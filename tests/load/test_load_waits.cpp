// SPDX-License-Identifier: GPL-3.0-or-later
// How long the transfer's waits take on the clock: a conversation nobody serves is refused at
// once, a busy server is given up on after the time-out asked for, and the transfer's real waits
// before « Impossible de lancer Regressi » last about a second. The same calls without the clock
// are tested in tests/platform and tests/app.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <atomic>

#include "app/formdde.h"
#include "common/recording_ui.h"
#include "common/regressi_peer.h"
#include "platform/dde.h"
#include "platform/semaphore.h"

namespace norva::test {
namespace {

// Each test gets socket and semaphore names of its own.
class DdeWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    const int n = counter.fetch_add(1);
    platform::setDdeSocketPrefix(QStringLiteral("norva-dde-wait-%1-%2").arg(::getpid()).arg(n));
    platform::setSemaphorePrefix(QStringLiteral("norva-wait-%1-%2-").arg(::getpid()).arg(n));
  }
  void TearDown() override {
    platform::setDdeSocketPrefix(QString());
    platform::setSemaphorePrefix(QString());
  }
};

TEST_F(DdeWaitTest, NobodyListeningIsRefusedWithoutWaitingForTheTimeOut) {
  PeerThread peer(QStringLiteral("Regressi"), QStringLiteral("ServeurDDE"));
  platform::DdeClientConv conv;
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(conv.openLink(QStringLiteral("Absent"), QStringLiteral("ServeurDDE"), 1000));
  EXPECT_LT(timer.elapsed(), 500);
  EXPECT_TRUE(peer.commands().isEmpty());
}

TEST_F(DdeWaitTest, ClientGivesUpAfterItsTimeOutWhenTheServerIsBusy) {
  // The server lives on this thread, whose event loop does not run while the client waits.
  platform::DdeServer server(QStringLiteral("Busy"));
  server.addTopic(QStringLiteral("T"), [](const QString&) { return true; });
  platform::DdeClientConv conv;
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(conv.openLink(QStringLiteral("Busy"), QStringLiteral("T"), 300));
  EXPECT_GE(timer.elapsed(), 250);
  EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(DdeWaitTest, TheTransferWaitsASecondForAnAbsentRegressiThenSaysSo) {
  QTemporaryDir dir;
  const QByteArray savedPath = qgetenv("PATH");
  // No "Regressi" on the search path.
  qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))));
  RecordingUi ui;
  QWidget mainWindow;
  platform::DdeServer own(QStringLiteral("norvatest"));
  app::TFormDDE form(&mainWindow, own);
  form.setRegressiPath(dir.filePath(QStringLiteral("absent/regressi.exe")));
  // The window is served during the wait: a 20 ms timer keeps ticking.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  QElapsedTimer timer;
  timer.start();
  form.SendRegressiCommand(QStringLiteral("CLIP|LOAD"));
  const qint64 took = timer.elapsed();
  qputenv("PATH", savedPath);
  EXPECT_GE(took, 1000);
  EXPECT_LT(took, 4000);
  EXPECT_GT(ticks, 10);
  EXPECT_THAT(ui.messages, ::testing::ElementsAre(QStringLiteral("Impossible de lancer Regressi")));
}

}  // namespace
}  // namespace norva::test
