// The application's side of a terminate request, shared by the backends so that they agree: ask
// the delegate, then end now, wait for the delayed reply, or stay. Ending tells the delegate
// (applicationWillTerminate) and then runs the backend's own `end` once. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace qb::platform {

class TerminateRequest {
 public:
  explicit TerminateRequest(std::function<void()> end) : end_(std::move(end)) {}

  // A request to quit. Without a delegate the application ends at once. A request while a reply
  // is pending asks the delegate again (it answers Cancel while its close check runs).
  void request(const std::shared_ptr<Delegate>& delegate, QuitCause cause = QuitCause::Person) {
    if (ended_) return;
    switch (delegate ? delegate->applicationShouldTerminate(cause) : TerminateReply::Now) {
      case TerminateReply::Now:
        finish(delegate);
        break;
      case TerminateReply::Later:
        pending_ = true;
        break;
      case TerminateReply::Cancel:
        break;
    }
  }

  // The delayed reply to a request answered Later; ignored when none is pending.
  void reply(bool shouldTerminate, const std::shared_ptr<Delegate>& delegate) {
    if (!pending_ || ended_) return;
    pending_ = false;
    if (shouldTerminate) finish(delegate);
  }

  bool pending() const { return pending_; }
  bool ended() const { return ended_; }

 private:
  void finish(const std::shared_ptr<Delegate>& delegate) {
    pending_ = false;
    ended_ = true;
    if (delegate) delegate->applicationWillTerminate();
    end_();
  }

  std::function<void()> end_;
  bool pending_ = false;
  bool ended_ = false;
};

}  // namespace qb::platform
