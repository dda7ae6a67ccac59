// SPDX-License-Identifier: GPL-3.0-or-later
// The beacon listener's datagram handling, through a real listener bound on loopback: any
// datagrams from any loopback senders. Every datagram of 8192 bytes or less names its sender, in
// order; a larger one is not received; and the listener keeps hearing afterwards.
//
// Input: a series of datagrams, each a header byte (low 3 bits: sender 127.0.0.2 to 127.0.0.9;
// high bits: 0 to 31 x 512 more bytes of size) and a length byte, then that many bytes of
// content, repeated from the input when it runs short. At most 16 datagrams per input.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QUdpSocket>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sharing/beacon.h"
#include "sharing/endpoints.h"

namespace {

struct Bench {
  std::unique_ptr<norva::sharing::BeaconListener> listener;
  std::vector<std::unique_ptr<QUdpSocket>> senders;  // 127.0.0.1 (end marker), .2 to .9
  std::vector<QString> heard;
};

Bench* bench = nullptr;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  norva::sharing::Endpoints loopback;
  loopback.beaconAddress = norva::platform::Ipv4Address::localHost();
  loopback.beaconPort = 0;
  loopback.tcpPort = 0;
  bench = new Bench;
  bench->listener = std::make_unique<norva::sharing::BeaconListener>();
  bench->listener->activate(loopback);
  QObject::connect(bench->listener.get(), &norva::sharing::BeaconListener::beacon,
                   [](const QString& sender) { bench->heard.push_back(sender); });
  for (int host = 1; host <= 9; ++host) {
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(host)), 0)) std::abort();
    bench->senders.push_back(std::move(socket));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quint16 port = bench->listener->port();
  check(port != 0);
  bench->heard.clear();
  std::vector<QString> expected;
  size_t at = 0;
  for (int n = 0; n < 16 && at + 2 <= size; ++n) {
    const uint8_t header = data[at];
    const size_t length = size_t(header >> 3) * 512 + data[at + 1];
    at += 2;
    QByteArray payload;
    payload.reserve(qsizetype(length));
    for (size_t i = 0; i < length; ++i) payload.append(char(size ? data[(at + i) % size] : 0));
    at += std::min(length, size - at);
    const int host = 2 + (header & 7);
    if (bench->senders[size_t(host - 1)]->writeDatagram(
            payload, QHostAddress(QHostAddress::LocalHost), port) != payload.size())
      continue;
    if (payload.size() <= norva::sharing::BeaconListener::kMaxDatagramSize)
      expected.push_back(QStringLiteral("127.0.0.%1").arg(host));
  }
  // The end marker: once it is heard, everything sent before it has been handled.
  check(bench->senders[0]->writeDatagram(QByteArray("OK?"), QHostAddress(QHostAddress::LocalHost),
                                         port) == 3);
  expected.push_back(QStringLiteral("127.0.0.1"));
  const QDeadlineTimer deadline(5000);
  while (bench->heard.empty() || bench->heard.back() != QStringLiteral("127.0.0.1")) {
    // A listener that stops hearing is the fault this looks for.
    check(!deadline.hasExpired());
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  check(bench->heard == expected);
  return 0;
}
