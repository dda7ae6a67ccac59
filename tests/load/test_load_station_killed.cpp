// SPDX-License-Identifier: GPL-3.0-or-later
// The sharing station dies mid-acquisition (kill -9). The client station, a real main window in
// this process, shows the error, and can search again and follow another sharing station. And a
// counter plugged in while the client station follows a sharing station leaves that alone.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/form1.h"
#include "common/recording_ui.h"
#include "counter/port_list.h"
#include "counter/simulated_counter.h"
#include "load/station_process.h"
#include "platform/registry.h"
#include "sharing/beacon.h"
#include "sharing/endpoints.h"
#include "sharing/sharing_client.h"

namespace norva::load {
namespace {

class LoadStationKilled : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registryDir.isValid());
    platform::setRegistryLocation({registryDir.filePath(QStringLiteral("machine")),
                                   registryDir.filePath(QStringLiteral("user"))});
    platform::RegistryKey key(platform::RegRoot::LocalMachine);
    ASSERT_TRUE(key.openKey(QString::fromLatin1(counter::kSerialCommKey), true));
    key.writeString(QStringLiteral("\\Device\\Serial0"), QStringLiteral("sim:client"));
    // This station has a port but no counter on it: it listens for beacons.
    counter::SimulatedCounter::create(QStringLiteral("sim:client"))->setCts(false);
    setEndpoints(0);
    form = std::make_unique<app::TForm1>();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(waitFor([&] {
      return form->firstActivationDone() && form->station.follower().listener().active();
    }));
  }

  void TearDown() override {
    form.reset();
    counter::SimulatedCounter::removeAll();
    sharing::resetEndpoints();
    platform::resetRegistryLocation();
  }

  // Beacons on a port the system chose; connections to `tcpPort`.
  static void setEndpoints(quint16 tcpPort) {
    sharing::Endpoints e;
    e.beaconAddress = platform::Ipv4Address::localHost();
    e.beaconPort = 0;
    e.tcpPort = tcpPort;
    sharing::setEndpoints(e);
  }

  // A sharing station beaconing to this one; the client connects to it and receives readings.
  std::unique_ptr<Station> shareAndFollow() {
    StationOptions options;
    options.beaconPort = form->station.follower().listener().port();
    auto station = std::make_unique<Station>(options);
    const quint16 tcp = startSharing(*station, 100);
    EXPECT_NE(tcp, 0);
    setEndpoints(tcp);
    form->station.follower().setServerAddress(QString());
    // The first beacon leaves 2 s after the activation.
    EXPECT_TRUE(
        waitFor([&] { return form->station.serverAddress() == QStringLiteral("127.0.0.1"); }));
    EXPECT_TRUE(form->Recherchepartage1->isVisible());
    EXPECT_TRUE(form->Recherchepartage1->isEnabled());
    const int lines = form->Memo->lineCount();
    form->Recherchepartage1->trigger();
    EXPECT_TRUE(waitFor([&] { return form->Memo->lineCount() >= lines + 5; }))
        << "no readings reached the client station";
    EXPECT_EQ(form->Label5->text(), QStringLiteral("Acqusition en cours"));
    EXPECT_FALSE(form->Recherchepartage1->isEnabled());
    return station;
  }

  QTemporaryDir registryDir;
  test::RecordingUi recordingUi;
  std::unique_ptr<app::TForm1> form;
};

TEST_F(LoadStationKilled, ClientShowsTheErrorAndCanSearchAgain) {
  auto first = shareAndFollow();
  recordingUi.clear();
  first->kill();

  // The connection ends without a stop notice: one error box, and the search is offered again.
  ASSERT_TRUE(waitFor([&] { return !recordingUi.errors.isEmpty(); }))
      << "the client station did not notice the sharing station's death";
  pump(300);
  ASSERT_EQ(recordingUi.errors.size(), 1)
      << recordingUi.errors.join(QLatin1Char('|')).toStdString();
  // The system closed the dead station's socket in order: a graceful close seen from here.
  EXPECT_EQ(recordingUi.errors.first(), QStringLiteral("Connection Closed Gracefully."));
  EXPECT_TRUE(form->Recherchepartage1->isEnabled());
  EXPECT_FALSE(form->station.follower().client().busy());

  // Searching while nothing listens any more: "non connecté", and the window goes on.
  recordingUi.clear();
  form->Recherchepartage1->trigger();
  ASSERT_TRUE(waitFor([&] { return !recordingUi.messages.isEmpty(); }));
  EXPECT_EQ(recordingUi.messages, QStringList{QStringLiteral("non connecté")});

  // Another sharing station comes up: the client follows it.
  const int before = form->Memo->lineCount();
  auto second = shareAndFollow();
  EXPECT_GT(form->Memo->lineCount(), before);
  // Records keep their count-record form: elapsed seconds, TAB, count.
  const QString last = form->Memo->line(form->Memo->lineCount() - 1);
  EXPECT_TRUE(last.contains(QLatin1Char('\t'))) << last.toStdString();
  second->send(QStringLiteral("stop"));
  ASSERT_TRUE(waitFor([&] { return form->Recherchepartage1->isEnabled(); }));
  EXPECT_EQ(form->Label5->text(),
            QStringLiteral("Arrêt de l'acquisition\n\rDéconnecté du serveur"));
}

TEST_F(LoadStationKilled, CounterPluggedInWhileFollowingLeavesTheConnectionAndTableAlone) {
  auto station = shareAndFollow();
  recordingUi.clear();
  const int before = form->Memo->lineCount();
  {
    platform::RegistryKey key(platform::RegRoot::LocalMachine);
    ASSERT_TRUE(key.openKey(QString::fromLatin1(counter::kSerialCommKey), false));
    key.writeString(QStringLiteral("\\Device\\Serial1"), QStringLiteral("sim:plugged"));
  }
  ASSERT_TRUE(waitFor([&] { return form->ComLed3->state() == app::lsOn; }))
      << "the counter plugged in was not found";
  EXPECT_EQ(form->station.ports().port().Port(), QStringLiteral("sim:plugged"));
  EXPECT_EQ(form->Label3->text(), QStringLiteral("Connectée"));
  EXPECT_FALSE(counter::SimulatedCounter::find(QStringLiteral("sim:client"))->isOpen());
  // The sharing station's readings go on reaching this table, over the same connection.
  EXPECT_TRUE(form->station.follower().client().isConnected());
  EXPECT_TRUE(waitFor([&] { return form->Memo->lineCount() >= before + 5; }));
  EXPECT_EQ(form->Memo->line(0), QStringLiteral("t\tcoups"));
  EXPECT_TRUE(recordingUi.all.isEmpty()) << recordingUi.all.join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace norva::load
