// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/endpoints.h"

#include <QStringList>
#include <optional>

namespace norva::sharing {
namespace {

// Turns an endpoint text into an address and ports, and holds one process-wide override of the
// defaults. parseEndpoints() changes nothing by itself: its result counts once given to
// setEndpoints(), and endpoints() then returns copies until resetEndpoints(). The override has no
// lock.
std::optional<quint16> parsePort(const QString& text) {
  bool ok = false;
  const uint value = text.toUInt(&ok);
  // 65536 fits a uint but would become port 0 in the cast below.
  if (!ok || value > 65535) return std::nullopt;
  return static_cast<quint16>(value);
}

std::optional<Endpoints>& overridden() {
  static std::optional<Endpoints> value;
  return value;
}

}  // namespace

Endpoints parseEndpoints(const QString& text) {
  // Starts from the defaults, so "tcp=40002" alone keeps the default beacon. Errors return a new
  // Endpoints, dropping items already parsed.
  Endpoints result;
  if (text.trimmed().isEmpty()) return result;
  for (const QString& item : text.split(u';', Qt::SkipEmptyParts)) {
    const qsizetype equals = item.indexOf(u'=');
    if (equals < 0) return Endpoints{};
    const QString key = item.left(equals).trimmed();
    const QString value = item.mid(equals + 1).trimmed();
    if (key == u"beacon") {
      // The last colon splits off the port, leaving those of an IPv6 text in the host.
      const qsizetype colon = value.lastIndexOf(u':');
      if (colon < 0) return Endpoints{};
      // Dotted IPv4 only: an IPv6 form, even of an IPv4 address, is refused.
      const QString host = value.left(colon);
      const platform::Ipv4Address address(host);
      const auto port = parsePort(value.mid(colon + 1));
      if (address.isNull() || host.contains(u':') || !port) {
        return Endpoints{};
      }
      result.beaconAddress = address;
      result.beaconPort = *port;
    } else if (key == u"tcp") {
      const auto port = parsePort(value);
      if (!port) return Endpoints{};
      result.tcpPort = *port;
    } else {
      return Endpoints{};
    }
  }
  return result;
}

Endpoints endpoints() {
  return overridden() ? *overridden() : Endpoints{};
}

void setEndpoints(const Endpoints& value) {
  overridden() = value;
}

void resetEndpoints() {
  overridden().reset();
}

}  // namespace norva::sharing
