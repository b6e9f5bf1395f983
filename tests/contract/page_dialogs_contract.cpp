// The page's dialogs: alert, confirm and prompt, its file input and its print(), each asked of
// the delegate on the main thread and answered by it later, once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/contract/page_driver.h"
#include "tests/support/test_home.h"

namespace qb::test::contract {
namespace {

using Dialog = PageDriver::Dialog;

// One request as the delegate received it. The thread is kept so that the test can compare it with
// the one it runs on; `defaultText` is filled by prompts alone.
struct Asked {
  std::string message;
  std::optional<std::string> defaultText;
  std::thread::id thread;
};

// Keeps each dialog's `done` for the test to call: the answer, and a second call after it.
class DialogDelegate : public ContractDelegate {
 public:
  std::vector<Asked> asked;
  // Both are overwritten by the next dialog, so a test has to finish with one dialog before it
  // opens another.
  std::function<void()> answer, answerAgain;
  // Read when the dialog is asked, not when `answer` is called: a test sets this and `promptWith`
  // before it opens the dialog.
  bool confirmWith = true;
  std::optional<std::string> promptWith;
  std::vector<std::thread::id> printRequests;

  void runJavaScriptAlertPanel(const std::string& message, std::function<void()> done) override {
    asked.push_back({message, std::nullopt, std::this_thread::get_id()});
    answer = answerAgain = done;
  }
  void runJavaScriptConfirmPanel(const std::string& message,
                                 std::function<void(bool)> done) override {
    asked.push_back({message, std::nullopt, std::this_thread::get_id()});
    // The value is copied into the closure, so changing `confirmWith` afterwards doesn't alter an
    // answer already prepared.
    answer = [done, yes = confirmWith] { done(yes); };
    // The opposite of the first answer, so that a page which took it would show: "true" would turn
    // into "false".
    answerAgain = [done, yes = confirmWith] { done(!yes); };
  }
  void runJavaScriptTextInputPanel(const std::string& prompt,
                                   const std::optional<std::string>& defaultText,
                                   std::function<void(std::optional<std::string>)> done) override {
    asked.push_back({prompt, defaultText, std::this_thread::get_id()});
    answer = [done, text = promptWith] { done(text); };
    // A text that no case expects, so it can't be mistaken for the first answer, be that "quill"
    // or null.
    answerAgain = [done] { done("again"); };
  }
  void runPrintPanel() override { printRequests.push_back(std::this_thread::get_id()); }
};

// `pageGets` is the page's result written as text: a string keeps its quotes, so a prompt answered
// with the word null would differ from one that was cancelled.
struct DialogCase {
  Dialog dialog;
  std::string message;
  std::optional<std::string> defaultText;
  bool confirmWith;
  std::optional<std::string> promptWith;
  std::string pageGets;
};

// Contract: Delegate::runJavaScriptAlertPanel, Delegate::runJavaScriptConfirmPanel,
// Delegate::runJavaScriptTextInputPanel
TEST(PageDialogs, EachIsAskedOnTheMainThreadAndThePageTakesTheFirstAnswerWhenItComes) {
  const std::vector<DialogCase> cases = {
      {Dialog::Alert, "Saved", std::nullopt, true, std::nullopt, "done"},
      {Dialog::Confirm, "Proceed?", std::nullopt, true, std::nullopt, "true"},
      {Dialog::Confirm, "Proceed?", std::nullopt, false, std::nullopt, "false"},
      {Dialog::Prompt, "Name?", "abc", true, "quill", "\"quill\""},
      {Dialog::Prompt, "Name?", "abc", true, std::nullopt, "null"},
  };
  auto delegate = std::make_shared<DialogDelegate>();
  const auto main = std::this_thread::get_id();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>dialogs</title>");
    auto page = PageDriver::make(stage);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.message + " " + c.pageGets);
      // `asked` grows through the whole table, so the wait is for one more than before: the third
      // case starts at 2 and waits for 3.
      const size_t before = delegate->asked.size();
      delegate->confirmWith = c.confirmWith;
      delegate->promptWith = c.promptWith;
      page->openDialog(c.dialog, c.message, c.defaultText);
      // A failed ASSERT returns from this lambda, which leaves out the remaining cases too. Going
      // on would call an `answer` that is empty or belongs to the case before.
      ASSERT_TRUE(serveUntil([&] { return delegate->asked.size() == before + 1; }));
      // Refers into the vector, so it holds until the next dialog is recorded; it is taken anew
      // for every case.
      const Asked& asked = delegate->asked.back();
      EXPECT_EQ(asked.message, c.message);
      EXPECT_EQ(asked.thread, main);
      if (c.defaultText) {
        EXPECT_EQ(asked.defaultText, c.defaultText);
      }
      // Shows that the page waits for the answer: it has none within the time.
      serveFor(0.2);
      EXPECT_FALSE(page->answer());
      delegate->answer();
      ASSERT_TRUE(serveUntil([&] { return page->answer().has_value(); }));
      EXPECT_EQ(page->answer(), c.pageGets);
      // A second answer goes nowhere.
      delegate->answerAgain();
      // Gives a wrongly accepted second answer time to reach the page; without it the check below
      // could pass too early.
      serveFor(0.1);
      EXPECT_EQ(page->answer(), c.pageGets);
    }
  });
}

// The delegate shows each dialog as a sheet of the window, as the controller does.
class SheetDelegate : public SheetDialogs<ContractDelegate> {
 public:
  // Not owned. It is null until the test has a stage, and has to be set before the first dialog
  // opens.
  platform::Window* window = nullptr;
  platform::Window* dialogWindow() const override { return window; }
};

// `typed` without a value leaves the prompt's field as it was. `returnKey` true accepts the sheet
// and false dismisses it, which gives false for a confirm and null for a prompt.
struct KeyCase {
  Dialog dialog;
  std::string message;
  std::optional<std::string> defaultText;
  std::optional<std::string> typed;
  bool returnKey;
  std::string pageGets;
};

// Contract: Delegate::runJavaScriptAlertPanel, Delegate::runJavaScriptConfirmPanel,
// Delegate::runJavaScriptTextInputPanel
TEST(PageDialogs, SheetsThePersonAnswersWithKeysGiveThePageItsAnswer) {
  // The "Empty?" row keeps an accepted empty prompt apart from a dismissed one: the page gets an
  // empty string, not null.
  const std::vector<KeyCase> cases = {
      {Dialog::Confirm, "Proceed?", std::nullopt, std::nullopt, true, "true"},
      {Dialog::Confirm, "Proceed?", std::nullopt, std::nullopt, false, "false"},
      {Dialog::Prompt, "Name?", "abc", "quill", true, "\"quill\""},
      {Dialog::Prompt, "Name?", "abc", std::nullopt, false, "null"},
      {Dialog::Prompt, "Empty?", std::nullopt, std::nullopt, true, "\"\""},
      {Dialog::Alert, "Saved", std::nullopt, std::nullopt, false, "done"},
  };
  auto delegate = std::make_shared<SheetDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>sheets</title>");
    delegate->window = stage.window.get();
    auto page = PageDriver::make(stage);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.message + " " + c.pageGets);
      page->openDialog(c.dialog, c.message, c.defaultText);
      page->answerSheet(c.returnKey, c.typed);
      EXPECT_TRUE(serveUntil([&] { return page->answer().has_value(); }));
      EXPECT_EQ(page->answer(), c.pageGets);
    }
    // The table holds a single alert, and confirms and prompts must not count as one. Another
    // alert row would raise this number.
    EXPECT_EQ(delegate->alertsAcknowledged, 1);
  });
}

// Hands file panels to the test's `onPanel`, which must be set before a page asks for one, since
// calling an empty std::function throws. Print requests are still recorded by the base.
class PanelDelegate : public DialogDelegate {
 public:
  std::function<void(const platform::OpenPanelOptions&,
                     std::function<void(platform::OpenPanelResult)>)>
      onPanel;
  void runOpenPanel(const platform::OpenPanelOptions& options,
                    std::function<void(platform::OpenPanelResult)> done) override {
    onPanel(options, std::move(done));
  }
};

// Contract: Delegate::runOpenPanel, Delegate::runPrintPanel
TEST(PageDialogs, TheFileInputGetsTheChosenFilesOnceAndPrintIsTheDelegates) {
  TemporaryHome home;
  const std::string file = home.path() + "/chosen.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // page picks it.
  std::ofstream(file) << "chosen\n";
  std::vector<platform::OpenPanelOptions> panels;
  std::function<void(platform::OpenPanelResult)> choose;
  auto panelDelegate = std::make_shared<PanelDelegate>();
  const auto main = std::this_thread::get_id();
  std::thread::id panelThread;
  // Captures the test's locals by reference; they are declared outside `play` so that they last as
  // long as the page can ask.
  panelDelegate->onPanel = [&](const platform::OpenPanelOptions& options, auto done) {
    panels.push_back(options);
    panelThread = std::this_thread::get_id();
    // Keeping `done` instead of calling it leaves the panel unanswered until the test chooses.
    choose = std::move(done);
  };
  play(panelDelegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *panelDelegate, "<!doctype html><title>picker</title>");
    auto page = PageDriver::make(stage);
    // With a backend that isn't simulated, the file input is in a page that has to be loaded
    // first, and the click must wait until the view has arrived there.
    if (!backend().simulated) {
      stage.view->loadURL(page->url("/picker.html"));
      ASSERT_TRUE(serveUntil([&] { return page->location() == page->url("/picker.html"); }, 20));
    }
    page->clickFileInput();
    ASSERT_TRUE(serveUntil([&] { return panels.size() == 1; }, 20));
    EXPECT_TRUE(panels[0].allowsMultipleSelection);
    EXPECT_EQ(panelThread, main);
    // The choice is given as a file URL, while the page reports the bare name, "chosen.txt".
    choose(std::vector<std::string>{"file://" + file});
    ASSERT_TRUE(serveUntil([&] { return page->picked().has_value(); }));
    EXPECT_EQ(page->picked(), "chosen.txt");
    // A second answer goes nowhere.
    choose(std::nullopt);
    serveFor(0.1);
    EXPECT_EQ(page->picked(), "chosen.txt");

    page->print();
    EXPECT_TRUE(serveUntil([&] { return panelDelegate->printRequests.size() == 1; }));
    // The EXPECT above lets the test go on after a failure, so the list may be empty here and must
    // not be indexed.
    if (!panelDelegate->printRequests.empty()) {
      EXPECT_EQ(panelDelegate->printRequests[0], main);
    }
  });
}

}  // namespace
}  // namespace qb::test::contract
