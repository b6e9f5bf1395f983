// The server's stop sequence as rules alone: no process, no I/O, no clock of its own. Its owner
// (the guard, or the host after the guard's death) feeds it what it sees, with the time, and
// sends the process group the signal it answers.
//
// The rules: each of SIGINT, SIGTERM and SIGKILL goes to the group at most once. Going on alone
// (nobody is left to ask), SIGINT goes at once unless it went already, SIGTERM one stop wait
// after SIGINT, SIGKILL one stop wait after SIGTERM. Asked for, a signal goes at once (unless it
// went already) and its clock starts then. Once the server has ended, members of its group that
// are left get SIGTERM unless the group had it, then SIGKILL one stop wait after the group's
// SIGTERM. The sequence is over when the server has ended and no other member is alive, or one
// stop wait after SIGKILL (a member this side cannot end does not hold it forever).
// Times are seconds on a monotonic clock; both owners read monotonicSeconds()
// (platform/posix/monotonic_clock.h).
#pragma once

#include <optional>

namespace qb::platform {

class StopSequence {
 public:
  // What the owner sees at `now`.
  struct Seen {
    double now = 0;
    bool serverEnded = false;
    bool othersAlive = false;  // members of the group other than the server, not ended
  };
  struct Answer {
    int signal = 0;                     // to the group now; 0: none
    std::optional<double> lookAgainAt;  // nothing: only when something happens (a request, an end)
  };

  explicit StopSequence(double stopWait) : wait_(stopWait > 0 ? stopWait : 0) {}

  // Asked for `signal` (SIGINT, SIGTERM or SIGKILL; anything else is refused) at `now`: the
  // signal to send now, or 0 when it went already or is refused.
  int ask(int signal, double now);

  // The server had SIGINT at `now` from elsewhere (its parent-death signal when its guard died).
  void interruptedAt(double now);

  // From now on the sequence goes on by itself: nobody is left to ask.
  void goOnAlone() { alone_ = true; }
  bool alone() const { return alone_; }

  // Given what is seen: the signal due now and when to look again.
  Answer step(const Seen& seen);

  // The sequence has nothing more to do.
  bool over() const { return over_; }

 private:
  double wait_;
  bool alone_ = false;
  bool over_ = false;
  std::optional<double> interruptAt_, terminateAt_, killAt_;
};

}  // namespace qb::platform
