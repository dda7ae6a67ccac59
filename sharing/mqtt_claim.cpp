// SPDX-License-Identifier: GPL-3.0-or-later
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

bool NameClaim::isOwn(const Claim& claim) const {
  // Our own installation's earlier link too: the broker holds one session per client id, so it
  // is gone.
  return claim.id == claim_.left(claim_.indexOf(' '));
}

void NameClaim::connectionStarted() {
  ownState_.clear();
  kept_.clear();
  if (state_ != State::Lost) state_ = State::Checking;
}

NameClaim::Verdict NameClaim::checked() {
  if (state_ != State::Checking) return Verdict::None;
  if (kept_ == claim_) {
    state_ = State::Owned;
    return Verdict::Owned;
  }
  const auto kept = parse(kept_);
  // A live station's claim. One left by a station that has gone (its state is "hors ligne", its
  // last will) binds no one.
  if (kept && !isOwn(*kept) && !ownState_.isEmpty() && ownState_ != mqtt::kOffline) {
    state_ = State::Lost;
    return Verdict::Lost;
  }
  state_ = State::Claiming;
  return Verdict::Post;
}

NameClaim::Verdict NameClaim::claimSeen(const QByteArray& payload) {
  if (state_ == State::Lost || payload.isEmpty()) return Verdict::None;
  if (state_ == State::Checking) {
    kept_ = payload;
    return Verdict::None;
  }
  if (payload == claim_) {
    if (state_ != State::Claiming) return Verdict::None;
    state_ = State::Owned;
    return Verdict::Owned;
  }
  const auto foreign = parse(payload);
  const auto own = parse(claim_);
  if (!foreign || !own || isOwn(*foreign)) return Verdict::None;
  // Two live stations under one name: the older claim keeps it, whoever saw it first.
  const bool theirs = std::pair(foreign->since, foreign->id) < std::pair(own->since, own->id);
  if (!theirs) return state_ == State::Owned ? Verdict::Repost : Verdict::None;
  state_ = State::Lost;
  return Verdict::Lost;
}

}  // namespace norva::sharing
