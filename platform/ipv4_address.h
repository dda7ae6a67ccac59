// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

namespace norva::platform {

// An IPv4 address as the sockets of this program use it: a value, or null when a text did not
// name one. Kept in host byte order.
class Ipv4Address {
 public:
  // The null address.
  constexpr Ipv4Address() = default;
  constexpr explicit Ipv4Address(quint32 hostOrder) : value_(hostOrder), valid_(true) {}
  // Parses dotted decimal ("192.168.1.7"), or the same written as an IPv4-mapped IPv6 address
  // ("::ffff:192.168.1.7"); anything else gives the null address.
  explicit Ipv4Address(QStringView text);

  static constexpr Ipv4Address any() { return Ipv4Address(0u); }
  static constexpr Ipv4Address localHost() { return Ipv4Address(0x7f000001u); }
  static constexpr Ipv4Address broadcast() { return Ipv4Address(0xffffffffu); }

  constexpr bool isNull() const { return !valid_; }
  // 127.0.0.0/8.
  constexpr bool isLoopback() const { return valid_ && (value_ >> 24) == 127; }
  constexpr quint32 toIPv4Address() const { return value_; }
  // Dotted decimal; empty for the null address.
  QString toString() const;

  friend constexpr bool operator==(const Ipv4Address& a, const Ipv4Address& b) {
    return a.valid_ == b.valid_ && a.value_ == b.value_;
  }

 private:
  quint32 value_ = 0;
  bool valid_ = false;
};

}  // namespace norva::platform
