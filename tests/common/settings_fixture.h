// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "common/recording_ui.h"
#include "counter/comport.h"
#include "counter/port_list.h"
#include "counter/simulated_counter.h"
#include "platform/registry.h"

namespace norva::counter::test {

// A private registry, simulated counters on COM1 and COM7, and a recording UI.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    machineDir_ = tmp_.filePath(QStringLiteral("machine"));
    userDir_ = tmp_.filePath(QStringLiteral("user"));
    platform::setRegistryLocation({machineDir_, userDir_});
    SimulatedCounter::removeAll();
    com1_ = SimulatedCounter::create(QStringLiteral("COM1"));
    com7_ = SimulatedCounter::create(QStringLiteral("COM7"));
  }

  void TearDown() override {
    // Writable again, so the temporary folder can be removed.
    for (const QString& dir : {machineDir_, userDir_}) {
      if (QDir(dir).exists()) ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
    port_.reset();
    SimulatedCounter::removeAll();
    platform::resetRegistryLocation();
  }

  // Both hive folders read-only: the stand-in then refuses every write, even for root.
  void makeRegistryReadOnly() {
    for (const QString& dir : {machineDir_, userDir_}) {
      ASSERT_TRUE(QDir().mkpath(dir));
      ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0555), 0);
    }
  }

  // Declares the machine's serial ports as a virtual COM driver would.
  static void declarePorts(const QStringList& names) {
    platform::RegistryKey key(platform::RegRoot::LocalMachine);
    ASSERT_TRUE(key.openKey(QString::fromLatin1(kSerialCommKey), true));
    int i = 0;
    for (const QString& name : names)
      key.writeString(QStringLiteral("\\Device\\Serial%1").arg(i++), name);
  }

  TComPort& port() {
    if (!port_) port_ = std::make_unique<TComPort>();
    return *port_;
  }

  SimulatedBackend* simBackend() { return dynamic_cast<SimulatedBackend*>(port().backend()); }

  // What a reopen of the port reports, in order, and the line settings in force when the
  // reopened port's open report ran.
  struct ReopenLog {
    QStringList events;
    std::optional<LineSettings> atReopen;
  };
  void recordReopen(ReopenLog& log) {
    port().OnCTSChange = [&log](bool on) { log.events << (on ? "cts on" : "cts off"); };
    port().OnAfterOpen = [this, &log] {
      log.events << "open " + port().Port();
      log.atReopen = simBackend()->settings();
    };
  }

  QTemporaryDir tmp_;
  QString machineDir_;
  QString userDir_;
  std::shared_ptr<SimulatedCounter> com1_;
  std::shared_ptr<SimulatedCounter> com7_;
  std::unique_ptr<TComPort> port_;
  norva::test::RecordingUi ui_;
};

}  // namespace norva::counter::test
