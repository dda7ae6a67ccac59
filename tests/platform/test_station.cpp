// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include "platform/station.h"

namespace norva::platform {
namespace {

// Checks the name and the IPv4 address under which a station shows itself. Two table tests feed
// made-up interface lists and route tables to chooseStationAddress and defaultRouteInterface, so
// their results do not depend on the machine. The two tests on the fixture ask the running system
// instead. The host name override outlives a test body, so TearDown clears it for whatever runs
// next.
class StationTest : public ::testing::Test {
 protected:
  void TearDown() override { setHostNameForTests(std::nullopt); }
};

TEST_F(StationTest, ComputerNameIsTheHostName) {
  // One byte more than gethostname may fill, and zeroed, so the text stays terminated even if a
  // long name is cut at 256.
  char name[257] = {};
  ASSERT_EQ(::gethostname(name, 256), 0);
  EXPECT_EQ(GetLocalComputerName(), QString::fromLocal8Bit(name));
  // Comes after the check on the real name, since from here on the override hides it.
  setHostNameForTests(QStringLiteral("poste-12"));
  EXPECT_EQ(GetLocalComputerName(), QStringLiteral("poste-12"));
}

TEST(StationAddress, ChoiceAmongInterfaceSets) {
  struct Case {
    const char* title;
    QList<std::pair<const char*, const char*>> addresses;  // interface, address, in system order
    const char* defaultRoute;
    const char* expected;
  };
  const Case cases[] = {
      // A stock Debian: the host name maps to 127.0.1.1, the network is on eth0.
      {"loopback first", {{"lo", "127.0.0.1"}, {"eth0", "192.168.1.20"}}, "eth0", "192.168.1.20"},
      {"default route wins over an earlier interface",
       {{"lo", "127.0.0.1"}, {"docker0", "172.17.0.1"}, {"wlan0", "10.0.0.7"}},
       "wlan0",
       "10.0.0.7"},
      {"first address of the default route's interface",
       {{"eth0", "192.168.1.20"}, {"eth0", "192.168.1.21"}},
       "eth0",
       "192.168.1.20"},
      {"no default route: first other address",
       {{"lo", "127.0.0.1"}, {"eth1", "10.1.2.3"}, {"eth2", "10.9.9.9"}},
       "",
       "10.1.2.3"},
      {"default route on an interface without IPv4",
       {{"lo", "127.0.0.1"}, {"eth1", "10.1.2.3"}, {"ppp0", "fe80::1"}},
       "ppp0",
       "10.1.2.3"},
      {"IPv6 only besides loopback",
       {{"lo", "::1"}, {"lo", "127.0.0.1"}, {"eth0", "fe80::2"}},
       "",
       "127.0.0.1"},
      {"only loopback, 127.0.1.1 included",
       {{"lo", "127.0.1.1"}, {"lo", "127.0.0.1"}},
       "",
       "127.0.1.1"},
      {"nothing at all", {}, "", "unknown"},
  };
  for (const Case& c : cases) {
    QList<InterfaceAddress> addresses;
    for (const auto& [name, address] : c.addresses)
      addresses.append({QString::fromLatin1(name), Ipv4Address(QString::fromLatin1(address))});
    EXPECT_EQ(chooseStationAddress(addresses, QString::fromLatin1(c.defaultRoute)),
              QString::fromLatin1(c.expected))
        << c.title;
  }
}

// The made-up rows keep the kernel's tab-separated columns. The row that is down differs from the
// first default route only in Flags, 0002 for 0003: the lowest bit is off.
TEST(StationAddress, DefaultRouteFromTheKernelsRouteTable) {
  const char* header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* title;
    const char* rows;
    const char* expected;
  };
  const Case cases[] = {
      {"one default route",
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      {"lowest metric wins",
       "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {"a route that is down is no default",
       "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", ""},
      {"only a local network", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       ""},
      {"no routes", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(defaultRouteInterface(QByteArray(header) + c.rows), QString::fromLatin1(c.expected))
        << c.title;
  // Not even a header line here, unlike the "no routes" case above.
  EXPECT_EQ(defaultRouteInterface(""), QString());
}

TEST_F(StationTest, OwnAddressIsDottedIPv4OrUnknown) {
  const QString address = GetLocalIPAddress();
  if (address == QStringLiteral("unknown"))
    GTEST_SKIP() << "this machine's own name does not resolve (the unknown case is in the "
                    "table above)";
  // Dotted IPv4, written back the same way.
  in_addr parsed{};
  // inet_pton takes strict dotted form only; writing the parsed value back and comparing also
  // rules out a second spelling of the same address.
  ASSERT_EQ(::inet_pton(AF_INET, address.toLatin1().constData(), &parsed), 1)
      << address.toStdString();
  char written[INET_ADDRSTRLEN] = {};
  ASSERT_TRUE(::inet_ntop(AF_INET, &parsed, written, sizeof written));
  EXPECT_EQ(QString::fromLatin1(written), address);
  // A station on a network shows the address other stations reach, never a loopback one.
  const auto isLoopback = [](in_addr a) { return (ntohl(a.s_addr) >> 24) == 127; };
  bool onANetwork = false;
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must precede the read of
    // its family.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    onANetwork |= !isLoopback(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
  }
  ::freeifaddrs(list);
  // With nothing but loopback a 127.x address is a valid answer, so the check holds only once
  // another IPv4 address was seen.
  if (onANetwork) {
    EXPECT_FALSE(isLoopback(parsed)) << address.toStdString();
  }
}

}  // namespace
}  // namespace norva::platform
