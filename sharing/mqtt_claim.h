// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <optional>

namespace norva::sharing {

// Whose is this station's name at the broker. The name is held through a retained
// "<client id> <time the link was made>" on <prefix>/<station>/poste. On each connection a
// publishing station first reads what is there, without a claim nor a last will of its own:
// another live station's claim (its state is not "hors ligne") leaves the name to it, and the
// station says nothing under it for the life of the link. Otherwise it posts its claim and holds
// the name when the claim comes back; two stations posting at once: the older claim keeps it,
// whoever saw it first. Only then does the link set its last will and publish. Pure: the link
// feeds it what the broker sends and does what it answers.
class NameClaim {
 public:
  enum class State {
    Checking,  // reading what the broker keeps for the name
    Claiming,  // our claim is posted, not yet back
    Owned,
    Lost,
  };
  // What the link does.
  enum class Verdict {
    None,    // nothing
    Post,    // post our claim
    Owned,   // the name is ours: set the will, then what waited goes out
    Repost,  // ours, but another station overwrote the claim: put ours back
    Lost,    // another live station holds it: nothing of ours goes out under it any more
  };

  // A claim as it travels: "<client id> <milliseconds since 1970 when the link was made>".
  struct Claim {
    QByteArray id;
    qint64 since = 0;
  };
  static std::optional<Claim> parse(const QByteArray& payload);

  NameClaim(const QByteArray& clientId, qint64 sinceMs);

  const QByteArray& payload() const { return claim_; }
  State state() const { return state_; }

  // A new connection: the name is checked again, unless lost.
  void connectionStarted();
  // The name's last state, as the broker says it on this connection.
  void ownStateSeen(const QByteArray& state) { ownState_ = state; }
  // A claim read on the claim topic.
  Verdict claimSeen(const QByteArray& payload);
  // The broker has sent all it kept for the name.
  Verdict checked();

 private:
  bool isOwn(const Claim& claim) const;

  QByteArray claim_;
  State state_ = State::Checking;
  QByteArray ownState_;
  QByteArray kept_;  // the claim the broker kept, read while checking
};

}  // namespace norva::sharing
