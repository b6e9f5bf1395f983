// The page's alert, confirm, prompt and file-choice requests, shown as sheets on the main window.
#include <memory>

#include "window/page_dialogs.h"

#include "control/control_reply.h"
#include "host/logs.h"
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

bool DialogStreak::opens(TimePoint now) {
  const bool quick = open_ > 0 || (lastEnd_ && now - *lastEnd_ < kGap);
  length_ = quick ? length_ + 1 : 1;
  ++open_;
  return length_ >= kOfferFrom;
}

void DialogStreak::ends(TimePoint now) {
  if (open_ > 0) --open_;
  lastEnd_ = now;
}

// A page dialog: shown as a sheet unless the page may not show one now (a close road runs, or the
// person refused its dialogs), then refused on the next turn of the loop rather than waiting
// forever; the same without a window. `show` begins the sheet, with the check box when `offer`
// says so, and an answer that reports `ended` (with the box's state) before it reaches the page.
// Callbacks hold the controller weakly and the page's completion strongly, so an answer that
// comes late still reaches the page. The file chooser is not counted in a run of dialogs.
template <class Show>
void QBDelegate::showPageDialog(bool counted, Show show, std::function<void()> refuse) {
  if (!window_ || !pageDialogMayOpen() || (counted && pageDialogsRefused_)) {
    platform().mainLoop().post(std::move(refuse));
    return;
  }
  const bool offer = counted && dialogRun_.opens(settings_.clock());
  auto id = std::make_shared<platform::SheetId>(0);
  auto ended = [weak = weak(), id, counted](bool checked) {
    auto self = weak.lock();
    if (!self) return;
    if (counted) self->dialogRun_.ends(self->settings_.clock());
    if (checked) self->refusePageDialogs();
    self->pageDialogEnded(*id);
  };
  *id = show(std::function<void(bool)>(std::move(ended)), offer);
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

void QBDelegate::refusePageDialogs() {
  if (pageDialogsRefused_) return;
  pageDialogsRefused_ = true;
  hostLog("page dialogs refused until the page loads again");
}

void QBDelegate::allowPageDialogs() {
  pageDialogsRefused_ = false;
}

namespace {

AlertSpec offering(AlertSpec alert, bool offer) {
  if (offer) alert.checkBoxText = kNoMoreDialogsText;
  return alert;
}

}  // namespace

void QBDelegate::runJavaScriptAlertPanel(const std::string& message, std::function<void()> done) {
  showPageDialog(
      true,
      [&](std::function<void(bool)> ended, bool offer) {
        return window_->beginSheet(offering(pageAlert(message, {kOKButton}), offer),
                                   [ended, done](const AlertResult& result) {
                                     ended(result.checked);
                                     done();
                                   });
      },
      done);
}

void QBDelegate::runJavaScriptConfirmPanel(const std::string& message,
                                           std::function<void(bool)> done) {
  showPageDialog(
      true,
      [&](std::function<void(bool)> ended, bool offer) {
        return window_->beginSheet(offering(pageAlert(message, {kOKButton, kCancelButton}), offer),
                                   [ended, done](const AlertResult& result) {
                                     ended(result.checked);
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
      true,
      [&](std::function<void(bool)> ended, bool offer) {
        return window_->beginSheet(offering(alert, offer),
                                   [ended, done](const AlertResult& result) {
                                     ended(result.checked);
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
      false,
      [&](std::function<void(bool)> ended, bool) {
        return window_->beginOpenPanelSheet(options, [ended, done](OpenPanelResult result) {
          ended(false);
          done(std::move(result));
        });
      },
      [done] { done(std::nullopt); });
}

void QBDelegate::runPagesOwnLeaveQuestion(std::function<void(bool leave)> done) {
  showPageDialog(
      true,
      [&](std::function<void(bool)> ended, bool offer) {
        return window_->beginSheet(offering(stayQuestion(), offer),
                                   [ended, done](const AlertResult& result) {
                                     ended(result.checked);
                                     done(result.response == platform::kAlertSecondButtonReturn);
                                   });
      },
      [done] { done(false); });
}

void QBDelegate::runPrintPanel() {
  // Counted, but with no check box of its own: the next quick dialog has it.
  showPageDialog(
      true,
      [&](std::function<void(bool)> ended, bool) {
        return window_->beginPrintSheet([ended] { ended(false); });
      },
      [] {});
}

}  // namespace qb
