#include "sharing/mqtt_claim.h"

#include <QList>
#include <utility>

#include "sharing/mqtt_message.h"

namespace norva::sharing {

std::optional<NameClaim::Claim> NameClaim::parse(const QByteArray& payload) {
  const QList<QByteArray> parts = payload.split(' ');
  if (parts.size() != 2 || parts[0].isEmpty()) return std::nullopt;
  bool ok = false;
  const qint64 since = parts[1].toLongLong(&ok);
  if (!ok) return std::nullopt;
  return Claim{parts[0], since};
}

NameClaim::NameClaim(const QByteArray& clientId, qint64 sinceMs)
    : claim_(clientId + ' ' + QByteArray::number(sinceMs)) {}

void NameClaim::connectionStarted() {
  ownState_.clear();
  if (state_ != State::Lost) state_ = State::Unknown;
}

NameClaim::Verdict NameClaim::claimSeen(const QByteArray& payload) {
  if (state_ == State::Lost || payload.isEmpty()) return Verdict::None;
  if (payload == claim_) {
    if (state_ != State::Unknown) return Verdict::None;
    state_ = State::Owned;
    return Verdict::Owned;
  }
  const auto foreign = parse(payload);
  const auto own = parse(claim_);
  // Our own installation's earlier link: the broker holds one session per client id, so it is
  // gone.
  if (!foreign || !own || foreign->id == own->id) return Verdict::None;
  // A claim left by a station that has gone (its state is "hors ligne") binds no one.
  if (state_ == State::Unknown && (ownState_.isEmpty() || ownState_ == mqtt::kOffline))
    return Verdict::None;
  // Two live stations under one name: the older claim keeps it, whoever saw it first.
  const bool theirs = std::pair(foreign->since, foreign->id) < std::pair(own->since, own->id);
  if (!theirs) return state_ == State::Owned ? Verdict::Repost : Verdict::None;
  state_ = State::Lost;
  return Verdict::Lost;
}

}  // namespace norva::sharing
