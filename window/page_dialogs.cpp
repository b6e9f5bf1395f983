// The page's alert, confirm, prompt and file-choice requests, shown as sheets on the main window.
// No callback here holds the controller: each holds only the page's completion, so an answer that
// comes late still reaches the page.
#include "host/qb_delegate.h"

namespace qb {
namespace {

using platform::AlertButton;
using platform::AlertResult;
using platform::AlertSpec;
using platform::OpenPanelOptions;
using platform::OpenPanelResult;

const AlertButton kOKButton{"OK", ""};
// Escape presses Cancel, as in every native question.
const AlertButton kCancelButton{"Cancel", "\x1b"};

AlertSpec pageAlert(const std::string& message, std::vector<AlertButton> buttons) {
  AlertSpec alert;
  alert.messageText = message;
  alert.buttons = std::move(buttons);
  return alert;
}

}  // namespace

// Without a window there is nothing to attach a sheet to; the page gets its refusal on the next
// turn of the loop rather than waiting forever.

void QBDelegate::runJavaScriptAlertPanel(const std::string& message, std::function<void()> done) {
  if (!window_) {
    platform().mainLoop().post(std::move(done));
    return;
  }
  window_->beginSheet(pageAlert(message, {kOKButton}),
                      [done = std::move(done)](const AlertResult&) { done(); });
}

void QBDelegate::runJavaScriptConfirmPanel(const std::string& message,
                                           std::function<void(bool)> done) {
  if (!window_) {
    platform().mainLoop().post([done = std::move(done)] { done(false); });
    return;
  }
  window_->beginSheet(pageAlert(message, {kOKButton, kCancelButton}),
                      [done = std::move(done)](const AlertResult& result) {
                        done(result.response == platform::kAlertFirstButtonReturn);
                      });
}

void QBDelegate::runJavaScriptTextInputPanel(const std::string& prompt,
                                             const std::optional<std::string>& defaultText,
                                             std::function<void(std::optional<std::string>)> done) {
  if (!window_) {
    platform().mainLoop().post([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  AlertSpec alert = pageAlert(prompt, {kOKButton, kCancelButton});
  alert.accessoryText = defaultText.value_or("");
  window_->beginSheet(alert, [done = std::move(done)](const AlertResult& result) {
    if (result.response == platform::kAlertFirstButtonReturn) {
      done(result.accessoryText);
    } else {
      done(std::nullopt);
    }
  });
}

void QBDelegate::runOpenPanel(const OpenPanelOptions& options,
                              std::function<void(OpenPanelResult)> done) {
  if (!window_) {
    platform().mainLoop().post([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  window_->beginOpenPanelSheet(options, std::move(done));
}

}  // namespace qb
