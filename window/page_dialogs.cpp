// The page's alert, confirm, prompt and file-choice requests, shown as sheets on the main window.
#include <memory>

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

// A page dialog: shown as a sheet unless the page may not show one now (a close road runs), then
// refused on the next turn of the loop rather than waiting forever; the same without a window.
// `show` begins the sheet with an answer that reports `ended` before it reaches the page.
// Callbacks hold the controller weakly and the page's completion strongly, so an answer that
// comes late still reaches the page.
template <class Show>
void QBDelegate::showPageDialog(Show show, std::function<void()> refuse) {
  if (!window_ || !pageDialogMayOpen()) {
    platform().mainLoop().post(std::move(refuse));
    return;
  }
  auto id = std::make_shared<platform::SheetId>(0);
  auto ended = [weak = weak(), id] {
    if (auto self = weak.lock()) self->pageDialogEnded(*id);
  };
  *id = show(std::move(ended));
  pageDialogShown(*id);
}

bool QBDelegate::pageDialogMayOpen() {
  return closeRoad_.pageDialogMayOpen();
}

void QBDelegate::pageDialogShown(platform::SheetId sheet) {
  pageDialogs_[sheet] = holdForThePerson();
  closeRoad_.pageDialogOpened();
}

void QBDelegate::pageDialogEnded(platform::SheetId sheet) {
  if (pageDialogs_.erase(sheet) == 0) return;
  closeRoad_.pageDialogClosed();
}

void QBDelegate::runJavaScriptAlertPanel(const std::string& message, std::function<void()> done) {
  showPageDialog(
      [&](std::function<void()> ended) {
        return window_->beginSheet(pageAlert(message, {kOKButton}),
                                   [ended, done](const AlertResult&) {
                                     ended();
                                     done();
                                   });
      },
      done);
}

void QBDelegate::runJavaScriptConfirmPanel(const std::string& message,
                                           std::function<void(bool)> done) {
  showPageDialog(
      [&](std::function<void()> ended) {
        return window_->beginSheet(pageAlert(message, {kOKButton, kCancelButton}),
                                   [ended, done](const AlertResult& result) {
                                     ended();
                                     done(result.response == platform::kAlertFirstButtonReturn);
                                   });
      },
      [done] { done(false); });
}

void QBDelegate::runJavaScriptTextInputPanel(const std::string& prompt,
                                             const std::optional<std::string>& defaultText,
                                             std::function<void(std::optional<std::string>)> done) {
  AlertSpec alert = pageAlert(prompt, {kOKButton, kCancelButton});
  alert.accessoryText = defaultText.value_or("");
  showPageDialog(
      [&](std::function<void()> ended) {
        return window_->beginSheet(alert, [ended, done](const AlertResult& result) {
          ended();
          if (result.response == platform::kAlertFirstButtonReturn) {
            done(result.accessoryText);
          } else {
            done(std::nullopt);
          }
        });
      },
      [done] { done(std::nullopt); });
}

void QBDelegate::runOpenPanel(const OpenPanelOptions& options,
                              std::function<void(OpenPanelResult)> done) {
  showPageDialog(
      [&](std::function<void()> ended) {
        return window_->beginOpenPanelSheet(options, [ended, done](OpenPanelResult result) {
          ended();
          done(std::move(result));
        });
      },
      [done] { done(std::nullopt); });
}

}  // namespace qb
