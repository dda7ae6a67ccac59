#pragma once

#include <QByteArray>
#include <optional>

namespace norva::sharing {

// Whose is this station's name at the broker. A publishing station claims it on each connection
// with a retained "<client id> <time the link was made>" on <prefix>/<station>/poste, and
// publishes nothing before its own claim comes back first (or after a claim left by a station
// now "hors ligne"). Another live station's older claim takes the name from it for the life of
// the link: two counters never interleave under one name. Pure: the link feeds it what the
// broker sends and does what it answers.
class NameClaim {
 public:
  enum class State { Unknown, Owned, Lost };
  // What the link does about a claim it saw.
  enum class Verdict {
    None,    // nothing
    Owned,   // the name is ours: what waited goes out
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

  // A new connection: the name is claimed again, unless lost.
  void connectionStarted();
  // The name's last state, as the broker says it on this connection.
  void ownStateSeen(const QByteArray& state) { ownState_ = state; }
  const QByteArray& ownState() const { return ownState_; }
  // A claim read on the claim topic.
  Verdict claimSeen(const QByteArray& payload);

 private:
  QByteArray claim_;
  State state_ = State::Unknown;
  QByteArray ownState_;
};

}  // namespace norva::sharing
