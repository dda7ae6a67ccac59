// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "sharing/endpoints.h"

namespace norva::sharing {
namespace {

// Checks how a settings text becomes a beacon address and two ports, and how the endpoints in
// force are replaced and restored. Text that cannot be used gives the defaults.
TEST(Endpoints, DefaultsAreTheFixedPorts) {
  const Endpoints e = parseEndpoints(QString());
  EXPECT_EQ(e.beaconAddress, platform::Ipv4Address(QStringLiteral("255.255.255.255")));
  EXPECT_EQ(e.beaconPort, 2505);
  EXPECT_EQ(e.tcpPort, 2504);
}

TEST(Endpoints, ParseTable) {
  struct Case {
    const char* text;
    const char* address;
    quint16 beacon, tcp;
  } cases[] = {
      {"beacon=127.0.0.1:40001;tcp=40002", "127.0.0.1", 40001, 40002},
      {"tcp=40002", "255.255.255.255", 2505, 40002},
      {"beacon=127.0.0.2:7", "127.0.0.2", 7, 2504},
      {"beacon=127.0.0.1;tcp=1", "255.255.255.255", 2505, 2504},
      {"tcp=70000", "255.255.255.255", 2505, 2504},
      {"tcp=abc", "255.255.255.255", 2505, 2504},
      {"beacon=nohost:1", "255.255.255.255", 2505, 2504},
      {"other=1", "255.255.255.255", 2505, 2504},
      {"garbage", "255.255.255.255", 2505, 2504},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Endpoints e = parseEndpoints(QString::fromLatin1(c.text));
    EXPECT_EQ(e.beaconAddress, platform::Ipv4Address(QString::fromLatin1(c.address)));
    EXPECT_EQ(e.beaconPort, c.beacon);
    EXPECT_EQ(e.tcpPort, c.tcp);
  }
}

TEST(Endpoints, SetAndReset) {
  Endpoints e;
  e.tcpPort = 1234;
  setEndpoints(e);
  EXPECT_EQ(endpoints().tcpPort, 1234);
  // The endpoints set above outlive the local variable, so without this call later tests in the
  // process would see port 1234.
  resetEndpoints();
  EXPECT_EQ(endpoints().tcpPort, 2504);
}

}  // namespace
}  // namespace norva::sharing
