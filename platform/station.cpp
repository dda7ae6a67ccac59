#include "platform/station.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace norva::platform {

namespace {

std::optional<QString>& hostNameOverride() {
  static std::optional<QString> name;
  return name;
}

QByteArray hostNameBytes() {
  if (hostNameOverride()) return hostNameOverride()->toLocal8Bit();
  // Room for 256 characters and the terminating NUL, which gethostname may leave out when the
  // name fills the buffer.
  std::array<char, 257> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  buffer.back() = '\0';
  return QByteArray(buffer.data());
}

}  // namespace

QString GetLocalComputerName() {
  return QString::fromLocal8Bit(hostNameBytes());
}

QString GetLocalIPAddress() {
  const QByteArray name = hostNameBytes();
  const QString unknown = QStringLiteral("unknown");
  if (name.isEmpty()) return unknown;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One entry per address (not one per socket type), in the resolver's order.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.constData(), nullptr, &hints, &list) != 0 || !list) return unknown;
  QString result = unknown;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin{};
    std::memcpy(&sin, ai->ai_addr, sizeof sin);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text)) result = QString::fromLatin1(text);
    break;
  }
  ::freeaddrinfo(list);
  return result;
}

void setHostNameForTests(std::optional<QString> hostName) {
  hostNameOverride() = std::move(hostName);
}

}  // namespace norva::platform
