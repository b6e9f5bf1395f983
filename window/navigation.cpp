// What the page may load inside the view, what goes to the person's default programs, and what
// happens when the page's loads fail or its web process stops.
#include "host/logs.h"
#include "host/qb_delegate.h"
#include "window/downloads.h"
#include "window/url_parts.h"

namespace qb {

using platform::NavigationAction;
using platform::NavigationActionPolicy;
using platform::NavigationError;
using platform::NavigationResponse;
using platform::NavigationResponsePolicy;

bool QBDelegate::isOurs(const std::optional<std::string>& url) const {
  if (!url) return true;
  UrlParts parts = parseUrlParts(*url);
  // The loading page and the page's own generated content.
  if (parts.scheme == "about" || parts.scheme == "blob" || parts.scheme == "data") return true;
  if (!url_) return false;
  if (parts.scheme != "http") return false;
  UrlParts server = parseUrlParts(*url_);
  if (!parts.host || parts.host != server.host) return false;
  return parts.port && parts.port == server.port;
}

platform::MainFrameRules QBDelegate::mainFrameRules() const {
  platform::MainFrameRules rules;
  if (!url_) return rules;
  UrlParts server = parseUrlParts(*url_);
  // The address pattern always gives all three; without them nothing http is ours.
  if (server.scheme == "http" && server.host && server.port) {
    rules.allowed = platform::MainFrameRules::Origin{*server.scheme, *server.host, *server.port};
  }
  return rules;
}

void QBDelegate::showServerPage(const std::optional<std::string>& page) {
  if (!url_ || !web_) return;
  // Loaded again by the host (the first time, Reload Page, after a crash, a link the person
  // opened here): the page may show dialogs again.
  allowPageDialogs();
  // The server's page paints on the engine's white where it sets no background of its own; until
  // it has painted, the loading page's colours stay, so nothing white shows in between.
  web_->setBackgroundColorsAfterFirstPaint(std::nullopt);
  const platform::MainFrameRules rules = mainFrameRules();
  web_->confineMainFrame(rules);
  // The engine asks only when the page acts on a click, and a process that started earlier
  // (the loading page's) keeps asking; one started later knows the application's origin.
  if (rules.allowed) {
    web_->allowNotificationsFrom(rules.allowed->scheme + "://" + rules.allowed->host + ":" +
                                 std::to_string(rules.allowed->port));
  }
  web_->loadURL(page.value_or(*url_));
}

bool QBDelegate::mayOpenLinkInView(const std::string& url) {
  return isServerOrigin(url);
}

void QBDelegate::openLinkInView(const std::string& url) {
  // The person chose to open it here; a page's own request for a new window still goes to the
  // default browser.
  if (web_ && isServerOrigin(url)) web_->loadURL(url);
}

void QBDelegate::openOutside(const std::optional<std::string>& url) {
  if (!url) return;
  std::optional<std::string> scheme = parseUrlParts(*url).scheme;
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
  std::string handedOn = scheme == "mailto" ? rebuiltMailto(*url) : *url;
  // A test run by a WebDriver service opens nothing on the machine it runs on.
  if (settings_.underAutomation) {
    note("under automation, not opened: " + handedOn);
    return;
  }
  if (outsideOpens_.admit(handedOn)) platform().openURL(handedOn);
}

NavigationActionPolicy QBDelegate::decidePolicyForNavigationAction(const NavigationAction& action) {
  if (action.shouldPerformDownload) return NavigationActionPolicy::Download;
  if (action.hasTargetFrame && !action.targetIsMainFrame) return NavigationActionPolicy::Allow;
  // The main frame's share of it is held to mainFrameRules below the page, and comes back here
  // as a main-frame action when they refuse it.
  // A load of the server's page the person started lifts the refusal of the page's dialogs; the
  // page's own loads do not.
  if (action.startedByPerson && action.hasTargetFrame && isOurs(action.url)) allowPageDialogs();
  if (action.hasTargetFrame && !action.targetFrameKnown) return NavigationActionPolicy::Allow;
  if (isOurs(action.url)) return NavigationActionPolicy::Allow;
  openOutside(action.url);
  return NavigationActionPolicy::Cancel;
}

NavigationResponsePolicy QBDelegate::decidePolicyForNavigationResponse(
    const NavigationResponse& response) {
  // The server asked for a file: shown in place, it would replace the page.
  if (isAttachment(response.contentDisposition)) return NavigationResponsePolicy::Download;
  return response.canShowMIMEType ? NavigationResponsePolicy::Allow
                                  : NavigationResponsePolicy::Download;
}

void QBDelegate::createWebView(const NavigationAction& action) {
  openOutside(action.url);
}

void QBDelegate::webViewWebContentProcessDidTerminate() {
  hostLog("the page's web process stopped; loading the page again");
  // Not when it ends too often, nor after the host ended it for a reload of its own.
  if (!pageEndedMayReload()) return;
  // The server's base address, not whatever page was showing; before it is known the loading
  // page waits for it.
  showServerPage();
}

void QBDelegate::didFailNavigation(const NavigationError& error) {
  if (error.cancelled) return;
  hostLog("page didn't load: " + error.domain + " " + std::to_string(error.code));
}

void QBDelegate::didFailProvisionalNavigation(const NavigationError& error) {
  if (error.cancelled) return;
  hostLog("page didn't start loading: " + error.domain + " " + std::to_string(error.code));
}

}  // namespace qb
