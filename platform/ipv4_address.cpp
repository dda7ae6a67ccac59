// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ipv4_address.h"

#include <arpa/inet.h>

#include <QByteArray>

namespace norva::platform {

// Turns address text into a host-order 32-bit value and back, trying dotted decimal first and then
// IPv4-mapped IPv6; text that neither accepts leaves the null address, which prints as an empty
// string.
Ipv4Address::Ipv4Address(QStringView text) {
  // Only the strict forms: inet_pton takes no shorthand ("127.1") and no octal.
  const QByteArray latin = text.toLatin1();
  if (latin.contains('\0')) return;
  in_addr ipv4{};
  if (::inet_pton(AF_INET, latin.constData(), &ipv4) == 1) {
    value_ = ntohl(ipv4.s_addr);
    valid_ = true;
    return;
  }
  in6_addr ipv6{};
  if (::inet_pton(AF_INET6, latin.constData(), &ipv6) == 1 && IN6_IS_ADDR_V4MAPPED(&ipv6)) {
    value_ = quint32(ipv6.s6_addr[12]) << 24 | quint32(ipv6.s6_addr[13]) << 16 |
             quint32(ipv6.s6_addr[14]) << 8 | quint32(ipv6.s6_addr[15]);
    valid_ = true;
  }
}

QString Ipv4Address::toString() const {
  if (!valid_) return {};
  return QStringLiteral("%1.%2.%3.%4")
      .arg(value_ >> 24)
      .arg((value_ >> 16) & 0xff)
      .arg((value_ >> 8) & 0xff)
      .arg(value_ & 0xff);
}

}  // namespace norva::platform
