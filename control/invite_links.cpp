// Invite links of the application's own URL scheme: hold the latest code, bring the window
// forward, and pass the code to the server once its address is known.
#include <utility>

#include "control/invite_link.h"
#include "host/logs.h"
#include "host/qb_delegate.h"

namespace qb {

void QBDelegate::applicationOpenURLs(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    if (auto code = inviteCodeFromLink(url)) {
      if (reportedProblem_) {
        // The failure alert is up and the run ends when it is answered.
        hostLog("an invite link came during a problem report and was dropped");
        continue;
      }
      invite_ = std::move(*code);  // the last invite link of the list wins
    } else {
      note("a quillbay:// link that isn't an invite was ignored");
    }
  }
  if (window_) {
    if (window_->isMiniaturized()) window_->deminiaturize();
    window_->makeKeyAndOrderFront();
  }
  platform_.activateIgnoringOtherApps();
  sendInvite();
}

void QBDelegate::sendInvite() {
  if (!invite_) return;
  // Waits in `invite` until the address is found, which sends it.
  if (!url_) return;
  // Held but never sent once the server is being stopped or a failure is being reported.
  if (quitting_ || reportedProblem_) return;
  // Taken before sending, so a failed request is not repeated.
  std::string code = std::move(*invite_);
  invite_.reset();
  post("invite", nlohmann::json{{"code", std::move(code)}}, settings_.inviteTimeout,
       [weak = weak()](ControlReply answer) {
         auto self = weak.lock();
         if (!self) return;
         if (answer.failure()) self->note("invite: " + failureReason(*answer.failure()));
         self->note(answer.reply() ? "invite passed on" : "invite: no answer");
       });
}

}  // namespace qb
