// The page's acts on the headless backend: its web view's simulate calls.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/headless/headless_platform.h"
#include "tests/contract/page_driver.h"

namespace qb::test::contract {
namespace {

using platform::headless::HeadlessWebView;
using platform::headless::HeadlessWindow;

// Turns the acts into simulate calls on the headless view. Callbacks or the calls themselves leave
// outcomes in answer_, picked_ and dropped_, which the getters return without waiting. What the
// backend has no counterpart for goes through unsimulated(), which fails the test, so the tests
// have to skip those acts here.
class HeadlessPageDriver final : public PageDriver {
 public:
  // The casts are unchecked and the driver keeps plain references, so the stage must be a headless
  // one and its window and view must outlive the driver.
  explicit HeadlessPageDriver(Stage& stage)
      : window_(static_cast<HeadlessWindow&>(*stage.window)),
        view_(static_cast<HeadlessWebView&>(*stage.view)) {}

  // Nothing is asked of it: the simulated view loads nothing.
  std::string url(const std::string& path) override { return "http://127.0.0.1:1" + path; }
  std::string otherOriginURL(const std::string& path) override {
    return "http://localhost:1" + path;
  }
  // Before the first load the view has no address, and about:blank stands for that.
  std::string location() override { return view_.loadedURL().value_or("about:blank"); }

  void scriptNavigates(const std::string& url) override { view_.simulateLinkInPage(url); }
  void scriptOpensWindow(const std::string&) override { unsimulated("a new window"); }
  void scriptClosesWindow() override { unsimulated("the page's window.close()"); }
  std::string title() override {
    unsimulated("a page's title");
    return {};
  }

  void openDialog(Dialog dialog, const std::string& message,
                  const std::optional<std::string>& defaultText) override {
    // Forgets the previous dialog, so answer() gives nothing until this one's callback has run.
    // The callbacks capture `this`, so the driver must still exist when the sheet is answered.
    answer_.reset();
    switch (dialog) {
      case Dialog::Alert:
        view_.simulateAlert(message, [this] { answer_ = "done"; });
        break;
      case Dialog::Confirm:
        view_.simulateConfirm(message, [this](bool yes) { answer_ = yes ? "true" : "false"; });
        break;
      case Dialog::Prompt:
        view_.simulatePrompt(message, defaultText, [this](std::optional<std::string> text) {
          // dump() puts the text in quotes, so a typed null differs from the bare null of a
          // dismissed prompt, as with JSON.stringify in a real page.
          answer_ = text ? nlohmann::json(*text).dump() : "null";
        });
        break;
    }
  }
  std::optional<std::string> answer() override { return answer_; }

  void answerSheet(bool returnKey, const std::optional<std::string>& typed) override {
    auto sheets = window_.pendingSheets();
    // The answer goes to sheets[0], so there must be a sheet, and a second would make it unclear
    // which is meant.
    ASSERT_EQ(sheets.size(), 1u);
    platform::AlertResult result;
    // Without `typed` the field keeps the text it came with, or an empty one, as when Return is
    // pressed straight away.
    result.accessoryText = typed.value_or(sheets[0].alert.accessoryText.value_or(""));
    // For Escape the response keeps its default value, which stands for a dismissed sheet.
    if (returnKey) result.response = platform::kAlertFirstButtonReturn;
    EXPECT_TRUE(window_.answerSheet(result, sheets[0].id));
  }

  void asksToStay() override {
    HeadlessWebView::PageGoodbye goodbye;
    goodbye.asksToStay = true;
    view_.setPageGoodbye(goodbye);
  }
  void hangs() override {
    HeadlessWebView::PageGoodbye goodbye;
    // A hung page answers neither question put to it when it is closed, so both are switched off
    // besides marking the view hung.
    goodbye.answersTryClose = false;
    goodbye.answersUnload = false;
    view_.setPageGoodbye(goodbye);
    view_.setHung(true);
  }

  void clickFileInput() override {
    // picked() must give nothing until the new choice has been made.
    picked_.reset();
    view_.simulateFileChooser({true, false}, [this](platform::OpenPanelResult result) {
      std::string names;
      // A cancelled panel has no list and counts as an empty one, so picked() then gives an empty
      // text, not nothing.
      for (const auto& url : result.value_or(std::vector<std::string>{})) {
        names += (names.empty() ? "" : ",") + url.substr(url.rfind('/') + 1);
      }
      picked_ = names;
    });
  }
  std::optional<std::string> picked() override { return picked_; }
  void download(const std::string& path) override {
    HeadlessWebView::SimulatedDownload download;
    download.url = url(path);
    // "/held/big.bin" suggests "big.bin".
    download.suggested = path.substr(path.rfind('/') + 1);
    if (path.starts_with("/held/")) {
      download.contents = std::string(kHeldSize, 'h');
      // Leaves the download unfinished, the counterpart of the server's stop halfway.
      download.leftRunning = true;
    } else {
      download.contents = "fresh download\n";
    }
    view_.simulateDownload(download);
  }
  std::string askNotificationPermission() override {
    // The decision is there when the call returns, so nothing has to be polled.
    return view_.simulateNotificationPermissionRequest() ? "granted" : "denied";
  }
  void showNotification(const std::string& title, const std::string& body) override {
    notification_ = view_.simulatePageNotification(title, body);
  }
  bool notificationClicked() override {
    // Looks only for the notification shown last, whose id showNotification kept.
    return std::ranges::count(view_.clickedNotifications(), notification_) > 0;
  }
  void closeNotification() override { view_.simulatePageClosesNotification(notification_); }
  // A simulated process starts with the origin it was told; the page is the server's.
  std::string notificationPermission() override {
    // url("") is the server's origin without a closing slash, and the comparison is exact.
    // "default" is what a page sees that was never given an answer.
    return view_.notificationOrigin() == url("") ? "granted" : "default";
  }

  void dropFiles(const std::vector<std::string>& uris) override {
    platform::FileDrop drop;
    for (const auto& uri : uris) {
      platform::DroppedItem item{uri, std::nullopt, ""};
      if (uri.starts_with("file://")) {
        item.localPath = uri.substr(7);
        if (uri.ends_with(".txt")) item.mimeType = "text/plain";
      }
      drop.items.push_back(item);
    }
    drop.point = {platform::DropPoint::Kind::Document, url("")};
    drop.accepted = true;
    std::string text;
    // Goes through the files the delegate gave in return for the drop, not the dragged items, so
    // an item it left out is missing from the text. Each is fetched as the page's own origin, and
    // a refusal shows as "<refused>".
    for (const auto& file : view_.simulateFileDrop(drop)) {
      text += (text.empty() ? "" : ",") + file.name + "=" +
              view_.fetchDroppedFile(file.url, url("")).value_or("<refused>");
    }
    // Set even when no file was given: an empty text means the drop is over, nothing means there
    // was none.
    dropped_ = text;
  }
  std::optional<std::string> droppedText() override { return dropped_; }
  std::optional<std::string> fetchDroppedFile(const std::string& url,
                                              const std::optional<std::string>& origin) override {
    return view_.fetchDroppedFile(url, origin);
  }

  std::vector<std::string> contextMenuOfLink(const std::string&) override {
    unsimulated("a context menu");
    return {};
  }
  void chooseFromContextMenu(const std::string&) override { unsimulated("a context menu"); }
  void closeContextMenu() override { unsimulated("a context menu"); }
  void focusPage() override { unsimulated("the keyboard focus"); }
  void pressKeys(const std::vector<std::string>&) override { unsimulated("keys"); }
  void ctrlWheelUp() override { unsimulated("the wheel"); }
  void closeInspector() override { unsimulated("the developer tools"); }
  std::pair<std::string, std::string> aboutPanel() override {
    unsimulated("the About panel");
    return {};
  }
  bool windowIsAt(const platform::Rect&) override {
    unsimulated("a window system");
    return false;
  }
  void focusElement(const std::string&) override { unsimulated("the keyboard focus"); }
  void chooseMenuItem(const std::string&) override { unsimulated("the menus"); }
  std::string clipboardText() override {
    unsimulated("the clipboard");
    return {};
  }

  void print() override { view_.simulatePrintRequest(); }

  double zoom() override { return view_.zoomLevel(); }
  platform::Color background() override {
    // Of the view's colors only the light one is told. Without any set, white stands for the
    // engine's own.
    return view_.backgroundColors() ? view_.backgroundColors()->light
                                    : platform::Color{255, 255, 255};
  }
  std::optional<std::vector<std::string>> spellCheckingLanguages() override {
    return view_.spellCheckingLanguages();
  }
  std::string silentURL() override { return url("/silent"); }
  // A simulated page is loaded the moment it commits.
  bool loading() override { return false; }

 private:
  // ADD_FAILURE marks the test failed but doesn't leave the function, so callers with a result
  // still return an empty one.
  static void unsimulated(const char* what) {
    ADD_FAILURE() << "the headless backend does not simulate " << what;
  }
  HeadlessWindow& window_;
  HeadlessWebView& view_;
  std::optional<std::string> answer_;
  std::optional<std::string> picked_;
  // The id of the notification shown last; zero before the first.
  std::uint64_t notification_ = 0;
  std::optional<std::string> dropped_;
};

}  // namespace

std::unique_ptr<PageDriver> PageDriver::make(Stage& stage) {
  return std::make_unique<HeadlessPageDriver>(stage);
}

}  // namespace qb::test::contract
