// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/form1.h"
#include "common/recording_ui.h"
#include "common/wait.h"
#include "counter/port_list.h"
#include "counter/simulated_counter.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "sharing/client_list.h"
#include "sharing/endpoints.h"
#include "sharing/sharing_server.h"

namespace norva::test {

// The real main window on simulated ports, a registry of its own and a recording UI.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registryDir.isValid());
    ASSERT_TRUE(stateDir.isValid());
    // Journals of this test's own.
    qputenv("XDG_STATE_HOME", stateDir.path().toLocal8Bit());
    platform::setRegistryLocation({registryDir.filePath(QStringLiteral("machine")),
                                   registryDir.filePath(QStringLiteral("user"))});
    counter::SimulatedCounter::removeAll();
    // Sharing stays on loopback, on ports the system chooses.
    sharing::Endpoints endpoints;
    endpoints.beaconAddress = platform::Ipv4Address::localHost();
    endpoints.beaconPort = 0;
    endpoints.tcpPort = 0;
    sharing::setEndpoints(endpoints);
  }

  void TearDown() override {
    form.reset();
    counter::SimulatedCounter::removeAll();
    sharing::resetEndpoints();
    platform::resetRegistryLocation();
  }

  // Declares the machine's serial ports (in registry order, not sorted).
  void declarePorts(const QStringList& names) {
    platform::RegistryKey key(platform::RegRoot::LocalMachine);
    ASSERT_TRUE(key.openKey(QString::fromLatin1(counter::kSerialCommKey), true));
    int i = 0;
    for (const QString& name : names)
      key.writeString(QStringLiteral("\\Device\\Serial%1").arg(i++), name);
  }

  // A simulated counter that answers at once.
  std::shared_ptr<counter::SimulatedCounter> device(const QString& name, bool cts = true) {
    auto d = counter::SimulatedCounter::create(name);
    d->setCts(cts);
    d->setReplyDelay(0);
    d->setFixedCount(3);
    return d;
  }

  void createWindow() { form = std::make_unique<app::TForm1>(); }

  // Creates the window and runs its first activation (the port probe).
  void startWindow() {
    createWindow();
    platform::runGuarded([this] { form->FormActivate(); });
    settle();
  }

  // One tick of a timer of the window, delivered as the timer itself delivers it, so the handler
  // runs through the window's wiring.
  static void fire(QTimer& timer) {
    ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection));
  }

  QStringList tableLines() const { return form->station.series().records().lines(); }

  // A sharing client of the station (sharing active), counted once the station accepted it.
  std::unique_ptr<QTcpSocket> connectClient() {
    auto socket = std::make_unique<QTcpSocket>();
    const int before = form->station.hub().clients().count();
    socket->connectToHost(QHostAddress::LocalHost, form->station.hub().server().port());
    EXPECT_TRUE(socket->waitForConnected(2000));
    EXPECT_TRUE(waitFor([&] { return form->station.hub().clients().count() == before + 1; }));
    return socket;
  }

  QTemporaryDir registryDir;
  QTemporaryDir stateDir;
  RecordingUi ui;
  std::unique_ptr<app::TForm1> form;
};

}  // namespace norva::test
