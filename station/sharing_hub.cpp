// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/sharing_hub.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "sharing/beacon.h"
#include "sharing/client_list.h"
#include "sharing/endpoints.h"
#include "sharing/sharing_server.h"
#include "sharing/wire.h"

namespace norva::app {

namespace {
constexpr int kClientCountPeriodMs = 1000;
const QString kStopNotice = QStringLiteral("ARR-");
}  // namespace

SharingHub::SharingHub(QObject* parent)
    : QObject(parent),
      clients_(std::make_unique<sharing::ClientList>()),
      server_(std::make_unique<sharing::SharingServer>(*clients_)),
      beacon_(std::make_unique<sharing::BeaconSender>()) {
  countTimer_.setInterval(kClientCountPeriodMs);
  countTimer_.setSingleShot(true);
  beaconTimer_.setInterval(2000);
  // The count line follows a 1 s clock started with the station; only the ticks that would
  // change what it shows are run, so a station whose clients come and go rarely is not woken
  // every second.
  countStartMs_ = platform::Clock::monotonicMs();
  connect(server_.get(), &sharing::SharingServer::lineHandled, this, &SharingHub::lineHandled);
  connect(clients_.get(), &sharing::ClientList::countChanged, this, &SharingHub::clientsChanged);
}

SharingHub::~SharingHub() = default;

bool SharingHub::active() const {
  return server_->active();
}

QString SharingHub::clientCountText() const {
  if (clients_->count() == 0) return QStringLiteral("Aucun poste \"client\" connecté");
  return QString::number(clients_->count()) + QStringLiteral(" poste(s) \"client\" connecté(s)");
}

void SharingHub::activate() {
  try {
    server_->activate(sharing::endpoints());
    beaconTimer_.start();
  } catch (const sharing::ESocketOutOfResources& e) {
    emit message(QStringLiteral("NON DEMARRE :") + e.message());
  } catch (const ESocketError& e) {
    emit message(QStringLiteral("Redémarrer :") + e.message());
  }
  if (server_->active()) emit activeChanged(true);
  relayEnabled_ = true;
}

void SharingHub::deactivate() {
  broadcast(kStopNotice);
  server_->deactivate();
  // Client stations must not go on being offered a station that now refuses them.
  beaconTimer_.stop();
  emit activeChanged(false);
}

void SharingHub::close() {
  if (server_->active()) server_->deactivate();
}

void SharingHub::relay(qint32 seconds, const QByteArray& text) {
  // The line is framed once and handed to every client's socket.
  if (relayEnabled_ && clients_->count() > 0)
    clients_->writeFramedToAll(sharing::frameReading(seconds, text));
}

void SharingHub::broadcast(const QString& text) {
  // Texts travel as the station's 8-bit code page.
  clients_->writeToAll(text.toLatin1());
}

void SharingHub::sendBeacon() {
  try {
    beacon_->send(sharing::endpoints());
  } catch (const Exception& e) {
    emit error(e.message());
  }
}

void SharingHub::refreshCountLater(const QString& shown) {
  // A tick writes only while the server is active, and would change nothing while the line
  // already shows the count.
  if (countTimer_.isActive() || !server_->active() || shown == clientCountText()) return;
  const qint64 sinceStart = platform::Clock::monotonicMs() - countStartMs_;
  countTimer_.start(int(kClientCountPeriodMs - sinceStart % kClientCountPeriodMs));
}

}  // namespace norva::app
