#include "window/main_window.h"

#include <algorithm>

#include "host/logs.h"
#include "host/qb_delegate.h"

namespace qb {

using platform::Rect;

Rect initialContentRect(const std::optional<Rect>& visibleFrame) {
  double w = visibleFrame ? visibleFrame->width : 0;
  double h = visibleFrame ? visibleFrame->height : 0;
  return Rect{0, 0, std::min(w, std::max(0.8 * w, 1100.0)), std::min(h, std::max(0.8 * h, 760.0))};
}

bool isUsableRestoredFrame(const Rect& frame) {
  return !(frame.width < kSmallestRestoredFrame.width ||
           frame.height < kSmallestRestoredFrame.height);
}

void QBDelegate::makeWindow() {
  Rect contentRect = initialContentRect(platform().mainScreenVisibleFrame());
  window_ = platform().makeWindow(contentRect);
  window_->setTitle(kWindowTitle);
  window_->setMinSize(kWindowMinSize);
  window_->center();
  // Applies the frame saved by an earlier run, if any.
  window_->setFrameAutosaveName(kFrameAutosaveName);
  if (!isUsableRestoredFrame(window_->frame())) {
    window_->setFrame(window_->frameRectForContentRect(contentRect));
    window_->center();
  }
  pageZoom_ = savedZoomLevel(window_->savedPageZoom());
  enableZoomItems();
  window_->setBackgroundColors(kLoadingPageBackground);
  // On screen before the view is made: the web engine takes far longer to start than the window
  // does, and until the page paints the window shows its own background, in the page's colours.
  window_->makeKeyAndOrderFront();
  platform().activateIgnoringOtherApps();

  platform::WebViewConfiguration configuration;
  configuration.persistentDataStore = true;
  configuration.elementFullscreenEnabled = true;
  configuration.mediaRequiresUserAction = false;
  configuration.developerExtras = settings_.developerTools;
  configuration.controlledByAutomation = settings_.underAutomation;
  if (settings_.developerTools) hostLog("developer tools are on");
  if (settings_.underAutomation) hostLog("started under automation");
  web_ = &window_->createWebView(configuration);
  web_->setBackgroundColors(kLoadingPageBackground);
  // Before the first page, the loading page included, shows.
  web_->setZoomLevel(pageZoom_);
  web_->confineMainFrame(mainFrameRules());
  web_->loadHTMLString(kLoadingPageHTML);
  // The server starts before the window is made, so its address may be known already, or have
  // come while the window was made (the loop has not looked since). Once a failure is being
  // reported, no page is loaded.
  if (url_) {
    if (!reportedProblem_) showServerPage();
  } else if (task_ && !quitting_) {
    readAddressFile();
  }
  // After the first load is asked for, so that nothing comes before it; a backend whose engine
  // loads the dictionaries on the main thread waits until the first page has shown.
  startSpellChecking();
  startPageWatch();
}

bool QBDelegate::applicationShouldHandleReopen(bool) {
  if (window_) {
    // A minimised window would otherwise stay in the dock while being "in front".
    if (window_->isMiniaturized()) window_->deminiaturize();
    window_->makeKeyAndOrderFront();
  }
  return false;
}

}  // namespace qb
