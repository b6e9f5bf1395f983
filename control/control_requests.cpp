// Control requests: small JSON POSTs from the host to its server.
#include <utility>

#include "control/control_reply.h"
#include "host/qb_delegate.h"

namespace qb {

void QBDelegate::post(const std::string& path, const nlohmann::json& body, double timeout,
                      std::function<void(Reply)> done) {
  // Senders make sure of the address first; without one there is nobody to ask.
  if (!url_) {
    platform_.mainLoop().post([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  // The request owns `done` (and whatever it holds) until it has called it, never the
  // controller: senders that need the controller hold it weakly.
  platform_.sendHttp(controlRequest(*url_, path, body, timeout),
                     [done = std::move(done)](std::optional<platform::HttpResponse> response) {
                       done(replyFromResponse(response));
                     });
}

void QBDelegate::postClosing(const nlohmann::json& body, double timeout,
                             std::function<void(Reply)> done) {
  post("closing", body, timeout, std::move(done));
}

}  // namespace qb
