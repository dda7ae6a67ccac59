/*
 * Checks the host name and IPv4 address a station reports for itself, both from the real system
 * and with host names the tests put in its place.
 */
#include "platform/station.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QHostAddress>

namespace norva::platform {
namespace {

class StationTest : public ::testing::Test {
 protected:
  // The substituted name outlives the test that set it, so it is cleared here; otherwise
  // OwnAddressIsDottedIPv4OrUnknown could look up a leftover name.
  void TearDown() override { setHostNameForTests(std::nullopt); }
};

TEST_F(StationTest, ComputerNameIsTheHostName) {
  // One zeroed byte more than gethostname may fill, so the text stays terminated even when a long
  // name is cut.
  char name[257] = {};
  ASSERT_EQ(::gethostname(name, 256), 0);
  EXPECT_EQ(GetLocalComputerName(), QString::fromLocal8Bit(name));
  setHostNameForTests(QStringLiteral("poste-12"));
  EXPECT_EQ(GetLocalComputerName(), QStringLiteral("poste-12"));
}

TEST_F(StationTest, AddressOfTheHostName) {
  struct Case {
    const char* host;
    const char* expected;
  };
  const Case cases[] = {
      {"localhost", "127.0.0.1"},
      {"10.1.2.3", "10.1.2.3"},  // a numeric name is its own address
      // The reserved top-level domain never resolves (and answers at once).
      {"norva-test-station.invalid", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) {
    setHostNameForTests(QString::fromLatin1(c.host));
    EXPECT_EQ(GetLocalIPAddress(), QString::fromLatin1(c.expected)) << c.host;
  }
}

TEST_F(StationTest, OwnAddressIsDottedIPv4OrUnknown) {
  const QString address = GetLocalIPAddress();
  // Comparing the reparsed text with the original below also demands the canonical spelling of the
  // address.
  if (address != QStringLiteral("unknown")) {
    QHostAddress parsed;
    ASSERT_TRUE(parsed.setAddress(address)) << address.toStdString();
    EXPECT_EQ(parsed.protocol(), QAbstractSocket::IPv4Protocol);
    EXPECT_EQ(parsed.toString(), address);
  }
}

}  // namespace
}  // namespace norva::platform
