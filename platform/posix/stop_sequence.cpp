/*
 * Works out the next signal for the server's group and when to look again, from three send times.
 * step() sends through ask(), which records the time, so requests and the timed road share one
 * record. Once over_ is set, both answer nothing.
 */
#include "platform/posix/stop_sequence.h"

#include <signal.h>

namespace qb::platform {

int StopSequence::ask(int signal, double now) {
  std::optional<double>* sentAt = nullptr;
  switch (signal) {
    case SIGINT:
      sentAt = &interruptAt_;
      break;
    case SIGTERM:
      sentAt = &terminateAt_;
      break;
    case SIGKILL:
      sentAt = &killAt_;
      break;
    default:
      return 0;
  }
  if (over_ || *sentAt) return 0;
  *sentAt = now;
  return signal;
}

void StopSequence::interruptedAt(double now) {
  // Replaces any earlier time, so the wait for SIGTERM starts afresh.
  interruptAt_ = now;
}

StopSequence::Answer StopSequence::step(const Seen& seen) {
  Answer answer;
  if (over_) return answer;
  const double now = seen.now;
  if (seen.serverEnded) {
    if (!seen.othersAlive) {
      over_ = true;
      return answer;
    }
    // Members left behind by the server.
    if (!terminateAt_) {
      answer.signal = ask(SIGTERM, now);
    } else if (!killAt_ && now >= *terminateAt_ + wait_) {
      answer.signal = ask(SIGKILL, now);
    }
    // Checked even right after SIGKILL: with a wait of 0 the sequence ends in this step, its
    // answer still carrying the signal.
    if (killAt_ && now >= *killAt_ + wait_) {
      over_ = true;
      return answer;
    }
    answer.lookAgainAt = killAt_ ? *killAt_ + wait_ : *terminateAt_ + wait_;
    return answer;
  }
  if (!alone_) return answer;  // only asked-for signals while someone can ask
  if (!interruptAt_) {
    answer.signal = ask(SIGINT, now);
  } else if (!terminateAt_ && now >= *interruptAt_ + wait_) {
    // With a wait of 5, SIGINT at 10 makes SIGTERM due at 15; sent late at 17, it puts SIGKILL at
    // 22.
    answer.signal = ask(SIGTERM, now);
  } else if (terminateAt_ && !killAt_ && now >= *terminateAt_ + wait_) {
    answer.signal = ask(SIGKILL, now);
  }
  if (!terminateAt_) {
    answer.lookAgainAt = *interruptAt_ + wait_;
  } else if (!killAt_) {
    answer.lookAgainAt = *terminateAt_ + wait_;
  }
  return answer;
}

}  // namespace qb::platform
