// SPDX-License-Identifier: GPL-3.0-or-later
// The program's environment, read once at start-up: each variable reaches the station's context
// and, installed, the layer below that keeps it for the process.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <string>

#include "app/environment.h"
#include "counter/comport.h"
#include "counter/sim_control.h"
#include "counter/stable_names.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/wine.h"
#include "sharing/endpoints.h"
#include "store/journal.h"

namespace norva::test {
namespace {

using app::StationContext;

// Runs a table of environment variables through one parameterised test: the row's variable is set
// or unset, a context is read from the environment and checked, then it is installed and the layer
// below is asked what it kept. Both the environment and the installed context belong to the whole
// process, so the fixture restores the variable first and then installs a context read afresh. A
// plain test uses the same table as the list of tested variables and compares it with the text of
// the start-up code and of the README.
struct VariableCase {
  std::string name;
  const char* variable;
  const char* value;  // nullptr: unset
  std::function<void(const StationContext&)> inContext;
  std::function<void()> installed;  // what the layers below give once the context is installed
};

class EnvironmentTest : public ::testing::TestWithParam<VariableCase> {
 protected:
  // An unset variable comes back as a null array and one set to nothing as an empty array that is
  // not null, which lets TearDown choose between unsetting and putting back.
  void SetUp() override { saved_ = qgetenv(GetParam().variable); }
  void TearDown() override {
    // The variable has to be restored before the context is read again, or the row's value would
    // be installed for the tests that follow.
    if (saved_.isNull())
      qunsetenv(GetParam().variable);
    else
      qputenv(GetParam().variable, saved_);
    // Back to what the test program was started with.
    app::installContext(app::stationContextFromEnvironment());
  }
  QByteArray saved_;
};

TEST_P(EnvironmentTest, ReachesTheContextAndTheLayerThatKeepsIt) {
  const VariableCase& c = GetParam();
  if (c.value)
    qputenv(c.variable, c.value);
  else
    qunsetenv(c.variable);
  // Only the row's variable is controlled here; the others keep what the process was started with,
  // so a row checks just the fields its own variable feeds.
  const StationContext context = app::stationContextFromEnvironment();
  c.inContext(context);
  app::installContext(context);
  c.installed();
}

// The context keeps what was read and the layer below derives its own path from it. XDG_STATE_HOME
// set to /state stays /state in the context and gives /state/norva as the journal folder. With
// NORVA_SERIAL_BY_ID unset the context's folder is empty and the layer falls back to
// /dev/serial/by-id.
const VariableCase kCases[] = {
    {"SimulatedOnly", "NORVA_SIMULATED_ONLY", "1",
     [](const StationContext& c) {
       EXPECT_FALSE(c.realDevices);
       EXPECT_TRUE(c.deviceDir.isEmpty());
     },
     [] {
       // A device path is refused as a missing device.
       counter::TComPort port;
       // This device exists on Linux, so error 2, file not found, comes from the simulated-only
       // setting and not from the disk.
       port.setPort(QStringLiteral("/dev/null"));
       try {
         port.Open();
         ADD_FAILURE() << "a device was opened";
       } catch (const Exception& e) {
         EXPECT_EQ(e.message(), QStringLiteral("Unable to open com port (win error code: 2)"));
       }
     }},
    {"RealDevices", "NORVA_SIMULATED_ONLY", nullptr,
     [](const StationContext& c) {
       EXPECT_TRUE(c.realDevices);
       EXPECT_EQ(c.deviceDir, QStringLiteral("/dev"));
     },
     [] {}},
    {"RegistryRoot", "NORVA_REGISTRY_ROOT", "/some/root",
     [](const StationContext& c) {
       // One root gives two folders: /some/root becomes /some/root/machine and /some/root/user.
       EXPECT_EQ(c.registry.machineDir, QStringLiteral("/some/root/machine"));
       EXPECT_EQ(c.registry.userDir, QStringLiteral("/some/root/user"));
     },
     [] { EXPECT_EQ(platform::registryLocation().userDir, QStringLiteral("/some/root/user")); }},
    {"RegistryDefault", "NORVA_REGISTRY_ROOT", nullptr,
     [](const StationContext& c) {
       EXPECT_EQ(c.registry.machineDir, QStringLiteral("/var/lib/norva/registry"));
     },
     [] {
       EXPECT_EQ(platform::registryLocation().machineDir,
                 QStringLiteral("/var/lib/norva/registry"));
     }},
    {"SharingEndpoints", "NORVA_SHARING_ENDPOINTS", "beacon=127.0.0.1:40001;tcp=40002",
     [](const StationContext& c) {
       // The beacon entry has an address before its port and the tcp entry is a bare port; both
       // ports arrive as numbers.
       EXPECT_EQ(c.endpoints.beaconPort, 40001);
       EXPECT_EQ(c.endpoints.tcpPort, 40002);
     },
     [] { EXPECT_EQ(sharing::endpoints().tcpPort, 40002); }},
    {"StateFolder", "XDG_STATE_HOME", "/state",
     [](const StationContext& c) { EXPECT_EQ(c.stateFolder, QStringLiteral("/state")); },
     [] { EXPECT_EQ(store::journalFolder(), QStringLiteral("/state/norva")); }},
    {"SerialById", "NORVA_SERIAL_BY_ID", "/by-id",
     [](const StationContext& c) { EXPECT_EQ(c.serialByIdFolder, QStringLiteral("/by-id")); },
     [] { EXPECT_EQ(counter::serialByIdDir(), QStringLiteral("/by-id")); }},
    {"SerialByIdDefault", "NORVA_SERIAL_BY_ID", nullptr,
     [](const StationContext& c) { EXPECT_TRUE(c.serialByIdFolder.isEmpty()); },
     [] { EXPECT_EQ(counter::serialByIdDir(), QStringLiteral("/dev/serial/by-id")); }},
    {"RuntimeFolder", "XDG_RUNTIME_DIR", "/run/user/1234",
     [](const StationContext& c) { EXPECT_EQ(c.runtimeFolder, QStringLiteral("/run/user/1234")); },
     [] { EXPECT_EQ(counter::controlDirectory(), QStringLiteral("/run/user/1234/norva")); }},
    {"WinePrefix", "WINEPREFIX", "/prefix",
     [](const StationContext& c) { EXPECT_EQ(c.winePrefix, QStringLiteral("/prefix")); },
     [] { EXPECT_EQ(platform::defaultWinePrefix(), QStringLiteral("/prefix")); }},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Variables, EnvironmentTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return row.param.name; });

// Gives an empty string when the file can't be opened; the caller asserts on that, since an empty
// reader would leave nothing to check.
QString sourceText(const char* path) {
  QFile file(QStringLiteral(NORVA_SOURCE_DIR "/") + QLatin1String(path));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every variable the start-up reads has its case above and its row in the README's table, so
// that a new one cannot go unlisted.
TEST(EnvironmentVariables, EveryOneReadIsTestedAndListed) {
  const QString reader = sourceText("app/environment.cpp");
  const QString readme = sourceText("README.md");
  ASSERT_FALSE(reader.isEmpty());
  ASSERT_FALSE(readme.isEmpty());
  // Keeps what follows the heading up to the end of the README, so a mention above it does not
  // count as a listing. If the heading is renamed, this is empty and each variable found is
  // reported.
  const QString table = readme.section(QStringLiteral("## Environment variables"), 1);
  QSet<QString> tested;
  // The set merges rows for the same variable: the ten rows give seven names.
  for (const VariableCase& c : kCases) tested.insert(QLatin1String(c.variable));
  // The closing parenthesis must come right after the quoted name for a call to match, and the
  // name may hold only capitals and underscores. The raw string needs its own delimiter because
  // the pattern itself contains a parenthesis followed by a quote.
  static const QRegularExpression read(
      QStringLiteral(R"re((?:qgetenv|qEnvironmentVariable\w*)\("([A-Z_]+)"\))re"));
  int found = 0;
  for (const QRegularExpressionMatch& m : read.globalMatch(reader)) {
    const QString variable = m.captured(1);
    ++found;
    EXPECT_TRUE(tested.contains(variable)) << variable.toStdString() << " has no case";
    EXPECT_TRUE(table.contains(QStringLiteral("`%1`").arg(variable)))
        << variable.toStdString() << " is not in the README's table";
  }
  // Without a minimum, a pattern that matched nothing would skip the loop and pass. Each matching
  // call counts, even when two read the same variable.
  EXPECT_GE(found, 7);
}

}  // namespace
}  // namespace norva::test
