// Control requests: small JSON POSTs from the host to its server.
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "control/control_reply.h"
#include "host/qb_delegate.h"

namespace qb {

namespace {

// One request on its way: its done, called once, and the deadline that bounds the whole
// request, the reading of the reply included.
struct PendingReply {
  std::function<void(ControlReply)> done;
  std::unique_ptr<platform::Timer> deadline;
  bool answered = false;
};

void answer(const std::shared_ptr<PendingReply>& pending, ControlReply reply) {
  if (pending->answered) return;
  pending->answered = true;
  if (pending->deadline) pending->deadline->invalidate();
  std::function<void(ControlReply)> done = std::move(pending->done);
  done(std::move(reply));
}

}  // namespace

void QBDelegate::post(const std::string& path, const nlohmann::json& body, double timeout,
                      std::function<void(ControlReply)> done) {
  // Senders make sure of the address first; without one there is nobody to ask.
  if (!url_) {
    platform_.mainLoop().post([done = std::move(done)] {
      done(ControlFailure::failed("the server's address is not known"));
    });
    return;
  }
  // The request owns `done` (and whatever it holds) until it has called it, never the
  // controller: senders that need the controller hold it weakly.
  auto pending = std::make_shared<PendingReply>();
  pending->done = std::move(done);
  platform::MainLoop& loop = platform_.mainLoop();
  pending->deadline = loop.scheduleRepeating(
      timeout, [weakPending = std::weak_ptr<PendingReply>(pending), timeout] {
        if (auto held = weakPending.lock()) {
          answer(held, ControlFailure::timedOut(timeout));
        }
      });
  platform::HttpRequest request = controlRequest(*url_, path, body, timeout);
  request.maxBodyBytes = kMaxReplyBytes;
  platform_.sendHttp(request, [pending, &loop, timeout](platform::HttpResult result) {
    if (pending->answered) return;
    auto* response = std::get_if<platform::HttpResponse>(&result);
    if (!response) {
      answer(pending, failureOf(std::get<platform::HttpFailure>(result), timeout));
      return;
    }
    // Parsed off the main thread: a reply near the cap takes milliseconds to read.
    loop.runInBackground([pending, status = response->status,
                          body = std::move(response->body)]() -> std::function<void()> {
      ControlReply reply = replyFromResponse(status, body);
      return [pending, reply = std::move(reply)]() mutable { answer(pending, std::move(reply)); };
    });
  });
}

void QBDelegate::postClosing(const nlohmann::json& body, double timeout,
                             std::function<void(ControlReply)> done) {
  post("closing", body, timeout, std::move(done));
}

}  // namespace qb
