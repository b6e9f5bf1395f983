// TEMPORARY stubs, replaced by the window subsystem's own files.
#include "host/qb_delegate.h"
namespace qb {
using namespace platform;
// Gives the delegate's window, navigation, download and dialog methods bodies that do nothing or
// return a fixed answer. No URL counts as ours and navigation actions are cancelled, while
// responses are allowed. The methods share no state, and the dialog ones differ from the rest in
// that they must still answer through their completion.
void QBDelegate::makeWindow() {}
bool QBDelegate::applicationShouldHandleReopen(bool) { return false; }
bool QBDelegate::isOurs(const std::optional<std::string>&) const { return false; }
void QBDelegate::openOutside(const std::optional<std::string>&) {}
NavigationActionPolicy QBDelegate::decidePolicyForNavigationAction(const NavigationAction&) {
  return NavigationActionPolicy::Cancel;
}
NavigationResponsePolicy QBDelegate::decidePolicyForNavigationResponse(const NavigationResponse&) {
  return NavigationResponsePolicy::Allow;
}
void QBDelegate::webViewWebContentProcessDidTerminate() {}
void QBDelegate::didFailNavigation(const NavigationError&) {}
void QBDelegate::didFailProvisionalNavigation(const NavigationError&) {}
void QBDelegate::createWebView(const NavigationAction&) {}
std::string QBDelegate::decideDownloadDestination(const std::optional<std::string>&) { return {}; }
void QBDelegate::downloadDidFinish() {}
// The completion runs before this method returns, here and in the three dialog methods below, so
// the caller must be ready for its answer while still inside the call.
void QBDelegate::runJavaScriptAlertPanel(const std::string&, std::function<void()> done) { done(); }
void QBDelegate::runJavaScriptConfirmPanel(const std::string&, std::function<void(bool)> done) {
  done(false);
}
void QBDelegate::runJavaScriptTextInputPanel(const std::string&, const std::optional<std::string>&,
                                             std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}
void QBDelegate::runOpenPanel(const OpenPanelOptions&, std::function<void(OpenPanelResult)> done) {
  done(std::nullopt);
}
}  // namespace qb
