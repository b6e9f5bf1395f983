// Desktop notifications: the one road for every notification of the application (the page's own
// and the host's), and the page's permission to show them.
#include <algorithm>

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "window/url_parts.h"

namespace qb {

namespace {

// A page that never closes its notifications must not grow the list without end.
constexpr size_t kNotificationsKept = 64;

constexpr const char* kPageNotificationPrefix = "page-";

std::string pageNotificationId(std::uint64_t id) {
  return kPageNotificationPrefix + std::to_string(id);
}

}  // namespace

bool QBDelegate::isServerOrigin(const std::string& url) const {
  return url_ && parseUrlParts(url).scheme == "http" && isOurs(url);
}

void QBDelegate::didCommitNavigation(const std::string& url) {
  committedURL_ = url;
}

void QBDelegate::showNotification(const platform::DesktopNotification& notification,
                                  std::function<void(const std::string& action)> activated) {
  auto& actions = notificationActions_;
  actions.erase(std::remove_if(actions.begin(), actions.end(),
                               [&](const auto& entry) { return entry.first == notification.id; }),
                actions.end());
  if (actions.size() >= kNotificationsKept) actions.erase(actions.begin());
  actions.emplace_back(notification.id, std::move(activated));
  platform().showNotification(notification);
}

void QBDelegate::withdrawNotification(const std::string& id) {
  auto& actions = notificationActions_;
  actions.erase(std::remove_if(actions.begin(), actions.end(),
                               [&](const auto& entry) { return entry.first == id; }),
                actions.end());
  platform().withdrawNotification(id);
}

void QBDelegate::notificationActivated(const std::string& id, const std::string& action) {
  auto found = std::find_if(notificationActions_.begin(), notificationActions_.end(),
                            [&](const auto& entry) { return entry.first == id; });
  if (found == notificationActions_.end()) return;
  // A copy: what it does may show or withdraw notifications.
  auto activated = found->second;
  if (activated) activated(action);
}

void QBDelegate::notificationsUnavailable(const std::string& reason) {
  if (notificationsOffLogged_) return;
  notificationsOffLogged_ = true;
  hostLog("notifications are off: " + reason);
}

bool QBDelegate::decideNotificationPermission() {
  // The engine's request names no origin: the page showing decides. Only the server's own page
  // is the application; a data: page the navigation rules let in is not.
  return committedURL_ && isServerOrigin(*committedURL_);
}

void QBDelegate::webViewShowNotification(const platform::PageNotification& notification) {
  const std::uint64_t page = notification.id;
  showNotification({pageNotificationId(page), notification.title, notification.body, {}},
                   [this, page](const std::string&) {
                     // Held by the controller itself, so `this` outlives it.
                     bringWindowForward();
                     if (web_) web_->clickPageNotification(page);
                   });
}

void QBDelegate::webViewNotificationClosed(std::uint64_t id) {
  withdrawNotification(pageNotificationId(id));
}

}  // namespace qb
