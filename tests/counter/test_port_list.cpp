// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's serial ports as the registry declares them.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/recording_ui.h"
#include "counter/port_list.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace norva::test {
namespace {

using platform::RegistryKey;
using platform::RegRoot;

// Each test gets a new fixture object, and with it an empty temporary registry holding neither the
// machine nor the user part. The location is set through a free function and outlives the object,
// so TearDown has to put it back before the folder goes.
class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    platform::setRegistryLocation(
        {dir.filePath(QStringLiteral("machine")), dir.filePath(QStringLiteral("user"))});
  }
  void TearDown() override { platform::resetRegistryLocation(); }

  // Declares ports as a driver would: value names are the devices, the data the port names.
  void declare(const QStringList& names) {
    // Values are numbered from 0 in the given order, so {"COM2", "COM10"} becomes \Device\Serial0
    // = COM2 and \Device\Serial1 = COM10. An empty list still creates the key.
    RegistryKey key(RegRoot::LocalMachine);
    ASSERT_TRUE(key.openKey(QString::fromLatin1(counter::kSerialCommKey), true));
    int i = 0;
    for (const QString& name : names)
      key.writeString(QStringLiteral("\\Device\\Serial%1").arg(i++), name);
  }

  QTemporaryDir dir;
};

TEST_F(PortListTest, NamesFromTheRegistryKeySortedWithoutRegardToCase) {
  struct Case {
    QStringList declared;
    QStringList listed;
  };
  // The order is by text, not by number: COM10 comes before COM2 because '1' sorts before '2'. The
  // last case has the key but no values, which gives an empty list and not the kernel's.
  const Case cases[] = {
      {{"COM2", "COM10", "COM1"}, {"COM1", "COM10", "COM2"}},
      {{"com2", "COM10", "Com1", "COM3"}, {"Com1", "COM10", "com2", "COM3"}},
      {{"COM1"}, {"COM1"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared.join(QLatin1Char(',')).toStdString());
    // Each case on a registry of its own.
    QTemporaryDir caseDir;
    ASSERT_TRUE(caseDir.isValid());
    // declare() removes nothing, so in a shared registry the one-port case would still find
    // Serial1 to Serial3 of the case before it.
    platform::setRegistryLocation(
        {caseDir.filePath(QStringLiteral("machine")), caseDir.filePath(QStringLiteral("user"))});
    declare(c.declared);
    EXPECT_EQ(counter::enumComPorts(), c.listed);
  }
}

TEST_F(PortListTest, ValueNamesAreNotUsed) {
  RegistryKey key(RegRoot::LocalMachine);
  ASSERT_TRUE(key.openKey(QString::fromLatin1(counter::kSerialCommKey), true));
  // Sorting by value name would put COM2 first, since "aaa" precedes "zzz".
  key.writeString(QStringLiteral("zzz"), QStringLiteral("COM1"));
  key.writeString(QStringLiteral("aaa"), QStringLiteral("COM2"));
  EXPECT_EQ(counter::enumComPorts(), (QStringList{"COM1", "COM2"}));
}

TEST_F(PortListTest, UnreadableValueIsARegistryError) {
  RegistryKey key(RegRoot::LocalMachine);
  ASSERT_TRUE(key.openKey(QString::fromLatin1(counter::kSerialCommKey), true));
  key.writeString(QStringLiteral("\\Device\\Serial0"), QStringLiteral("COM1"));
  // One value that is not text fails the whole call, although COM1 beside it is readable.
  key.writeInteger(QStringLiteral("\\Device\\Serial1"), 2);
  try {
    counter::enumComPorts();
    ADD_FAILURE() << "no error";
  } catch (const EComPort& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Registry error (win error code: ")))
        << e.message().toStdString();
  }
}

TEST_F(PortListTest, WithoutTheKeyTheKernelListIsUsed) {
  // Machine-dependent content: only listed, never opened.
  QStringList names;
  // SetUp leaves the key uncreated, which is what separates this from a key without values. An
  // empty result passes too.
  EXPECT_NO_THROW(names = counter::enumComPorts());
  for (const QString& name : names) EXPECT_TRUE(name.startsWith(QStringLiteral("/dev/")));
}

TEST(PortNameOrderTest, NamesEqualButForCaseKeepTheirOrder) {
  // "com1" precedes "COM1" in the input and must still do so afterwards, which takes a stable
  // sort.
  QStringList names{"COM2", "com1", "COM10", "COM1"};
  counter::sortPortNames(names);
  EXPECT_EQ(names, (QStringList{"com1", "COM1", "COM10", "COM2"}));
}

}  // namespace
}  // namespace norva::test
