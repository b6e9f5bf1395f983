#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/window/window_fixture.h"

namespace qb {
namespace {

using platform::AlertResult;
using platform::kAlertDismissed;
using platform::kAlertFirstButtonReturn;
using platform::kAlertSecondButtonReturn;
using platform::OpenPanelOptions;
using platform::OpenPanelResult;
using platform::headless::PendingSheet;
using test::TemporaryHome;
using test::WindowRun;

// The home comes first so that it outlives the platform.
struct HomeFirst {
  TemporaryHome home;
};

struct DialogRun : HomeFirst, WindowRun {
  DialogRun() { controller->makeWindow(); }

  PendingSheet onlySheet() {
    std::vector<PendingSheet> sheets = window().pendingSheets();
    EXPECT_EQ(sheets.size(), 1u);
    return sheets.empty() ? PendingSheet{} : sheets.front();
  }
  // Runs the loop until `answered` holds, at most a few seconds.
  bool waitFor(const std::function<bool()>& answered) { return platform.runUntil(answered, 5); }
};

// Different ways a sheet can end.
enum class Ending { FirstButton, SecondButton, EscapeKey, Dismissed };

void end(DialogRun& run, Ending ending, const std::string& fieldText = "") {
  switch (ending) {
    case Ending::FirstButton:
      ASSERT_TRUE(run.window().answerSheet({kAlertFirstButtonReturn, fieldText}));
      break;
    case Ending::SecondButton:
      ASSERT_TRUE(run.window().answerSheet({kAlertSecondButtonReturn, fieldText}));
      break;
    case Ending::EscapeKey:
      ASSERT_TRUE(run.window().pressKeyOnSheet("\x1b"));
      break;
    case Ending::Dismissed:
      ASSERT_TRUE(run.window().answerSheet({kAlertDismissed, fieldText}));
      break;
  }
}

TEST(PageDialogs, AlertIsAcknowledgedOnceHoweverItEnds) {
  for (Ending ending : {Ending::FirstButton, Ending::Dismissed}) {
    DialogRun run;
    int calls = 0;
    run.controller->runJavaScriptAlertPanel("Saved.", [&] { ++calls; });
    PendingSheet sheet = run.onlySheet();
    EXPECT_EQ(sheet.kind, PendingSheet::Kind::Alert);
    EXPECT_EQ(sheet.alert.messageText, "Saved.");
    EXPECT_EQ(sheet.alert.informativeText, "");
    ASSERT_EQ(sheet.alert.buttons.size(), 1u);
    EXPECT_EQ(sheet.alert.buttons[0].title, "OK");
    EXPECT_FALSE(sheet.alert.accessoryText);
    EXPECT_EQ(calls, 0);  // the page waits for the person

    end(run, ending);
    run.waitFor([&] { return calls > 0; });
    // Shows that the page gets one answer: no second within the time.
    run.platform.runFor(0.05);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(run.window().pendingSheets().empty());
  }
}

TEST(PageDialogs, ConfirmIsYesOnlyForTheFirstButton) {
  struct Case {
    Ending ending;
    bool answer;
  } cases[] = {{Ending::FirstButton, true},
               {Ending::SecondButton, false},
               {Ending::EscapeKey, false},
               {Ending::Dismissed, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ending));
    DialogRun run;
    std::vector<bool> answers;
    run.controller->runJavaScriptConfirmPanel("Delete it?",
                                              [&](bool yes) { answers.push_back(yes); });
    PendingSheet sheet = run.onlySheet();
    EXPECT_EQ(sheet.alert.messageText, "Delete it?");
    ASSERT_EQ(sheet.alert.buttons.size(), 2u);
    EXPECT_EQ(sheet.alert.buttons[0].title, "OK");
    EXPECT_EQ(sheet.alert.buttons[1].title, "Cancel");
    end(run, c.ending);
    run.waitFor([&] { return !answers.empty(); });
    // Shows that the page gets one answer: no second within the time.
    run.platform.runFor(0.05);
    EXPECT_EQ(answers, std::vector<bool>{c.answer});
  }
}

TEST(PageDialogs, PromptGivesTheFieldsTextOnlyForTheFirstButton) {
  struct Case {
    const char* name;
    std::optional<std::string> defaultText;
    const char* shown;
    Ending ending;
    const char* fieldAtEnd;
    std::optional<std::string> answer;
  } cases[] = {
      {"no default, typed", std::nullopt, "", Ending::FirstButton, "typed", "typed"},
      {"default kept", "draft", "draft", Ending::FirstButton, "draft", "draft"},
      {"field emptied", "draft", "draft", Ending::FirstButton, "", ""},
      {"cancel with text", "draft", "draft", Ending::SecondButton, "draft", std::nullopt},
      {"escape", std::nullopt, "", Ending::EscapeKey, "", std::nullopt},
      {"dismissed", "draft", "draft", Ending::Dismissed, "draft", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRun run;
    std::vector<std::optional<std::string>> answers;
    run.controller->runJavaScriptTextInputPanel(
        "Name?", c.defaultText, [&](std::optional<std::string> text) { answers.push_back(text); });
    PendingSheet sheet = run.onlySheet();
    EXPECT_EQ(sheet.alert.messageText, "Name?");
    EXPECT_EQ(sheet.alert.accessoryText, c.shown);
    ASSERT_EQ(sheet.alert.buttons.size(), 2u);
    end(run, c.ending, c.fieldAtEnd);
    run.waitFor([&] { return !answers.empty(); });
    // Shows that the page gets one answer: no second within the time.
    run.platform.runFor(0.05);
    EXPECT_EQ(answers, std::vector<std::optional<std::string>>{c.answer});
  }
}

TEST(PageDialogs, OpenPanelTakesThePagesOptionsAndGivesNothingWhenCancelled) {
  struct Case {
    OpenPanelOptions options;
    OpenPanelResult choice;
  } cases[] = {
      {{false, false}, std::vector<std::string>{"file:///home/p/a.txt"}},
      {{true, false}, std::vector<std::string>{"file:///home/p/a.txt", "file:///home/p/b.txt"}},
      {{false, true}, std::vector<std::string>{"file:///home/p/folder"}},
      {{true, true}, std::nullopt},
  };
  for (const Case& c : cases) {
    DialogRun run;
    std::vector<OpenPanelResult> answers;
    run.controller->runOpenPanel(c.options,
                                 [&](OpenPanelResult result) { answers.push_back(result); });
    PendingSheet sheet = run.onlySheet();
    EXPECT_EQ(sheet.kind, PendingSheet::Kind::OpenPanel);
    EXPECT_EQ(sheet.options.allowsMultipleSelection, c.options.allowsMultipleSelection);
    EXPECT_EQ(sheet.options.canChooseDirectories, c.options.canChooseDirectories);
    ASSERT_TRUE(run.window().answerOpenPanel(c.choice));
    run.waitFor([&] { return !answers.empty(); });
    // Shows that the page gets one answer: no second within the time.
    run.platform.runFor(0.05);
    EXPECT_EQ(answers, std::vector<OpenPanelResult>{c.choice});
  }
}

TEST(PageDialogs, TwoSheetsAtOnceAreAnsweredIndependently) {
  DialogRun run;
  std::vector<std::string> answers;
  run.controller->runJavaScriptConfirmPanel(
      "first", [&](bool yes) { answers.push_back(yes ? "first yes" : "first no"); });
  run.controller->runJavaScriptTextInputPanel(
      "second", std::nullopt,
      [&](std::optional<std::string> text) { answers.push_back("second " + text.value_or("-")); });
  std::vector<PendingSheet> sheets = run.window().pendingSheets();
  ASSERT_EQ(sheets.size(), 2u);
  ASSERT_TRUE(run.window().answerSheet({kAlertFirstButtonReturn, "x"}, sheets[1].id));
  ASSERT_TRUE(run.window().answerSheet({kAlertSecondButtonReturn, ""}, sheets[0].id));
  run.waitFor([&] { return answers.size() == 2; });
  EXPECT_EQ(answers, (std::vector<std::string>{"second x", "first no"}));
}

// A page that keeps asking: from the third dialog in a quick run the check box is offered; once
// it is checked, the page's dialogs are refused without a sheet (the file chooser is not one of
// them) until the host loads the page again.
TEST(PageDialogs, TheThirdQuickDialogOffersToRefuseTheRestUntilThePageLoadsAgain) {
  DialogRun run;
  ASSERT_TRUE(run.learnAddress());
  run.step = std::chrono::milliseconds(100);  // each dialog right after the last
  int alerts = 0;
  std::vector<bool> offered;
  auto alertAndAnswer = [&](bool check) {
    const int before = alerts;
    run.controller->runJavaScriptAlertPanel("again", [&] { ++alerts; });
    const std::vector<PendingSheet> sheets = run.window().pendingSheets();
    ASSERT_EQ(sheets.size(), 1u);
    offered.push_back(sheets[0].alert.checkBoxText.has_value());
    if (offered.back()) {
      EXPECT_EQ(*sheets[0].alert.checkBoxText, "Don't let quillbay's page show more dialogs");
    }
    AlertResult result{kAlertFirstButtonReturn, ""};
    result.checked = check;
    ASSERT_TRUE(run.window().answerSheet(result));
    ASSERT_TRUE(run.waitFor([&] { return alerts == before + 1; }));
  };
  // The print dialog counts, but carries no box.
  run.controller->runPrintPanel();
  ASSERT_TRUE(run.window().answerPrint(false));
  alertAndAnswer(false);
  alertAndAnswer(false);
  alertAndAnswer(true);
  EXPECT_EQ(offered, (std::vector<bool>{false, true, true}));

  std::optional<bool> confirmed;
  run.controller->runJavaScriptAlertPanel("more", [&] { ++alerts; });
  run.controller->runJavaScriptConfirmPanel("sure?", [&](bool yes) { confirmed = yes; });
  run.controller->runPrintPanel();
  ASSERT_TRUE(run.waitFor([&] { return alerts == 4 && confirmed; }));
  EXPECT_FALSE(*confirmed);
  EXPECT_TRUE(run.window().pendingSheets().empty());
  run.controller->runOpenPanel({}, [](OpenPanelResult) {});
  EXPECT_EQ(run.window().pendingSheets().size(), 1u) << "the file chooser is not one of them";
  ASSERT_TRUE(run.window().answerOpenPanel(std::nullopt));
  const auto lines = test::hostLogMessages();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "page dialogs refused until the page loads again"), 1);

  // A load the page started itself lifts nothing; the host's does.
  platform::NavigationAction pagesOwn;
  pagesOwn.url = std::string(test::kServerURL) + "again";
  run.controller->decidePolicyForNavigationAction(pagesOwn);
  run.controller->runJavaScriptAlertPanel("still", [&] { ++alerts; });
  ASSERT_TRUE(run.waitFor([&] { return alerts == 5; }));
  EXPECT_TRUE(run.window().pendingSheets().empty());
  run.controller->reloadPage();
  run.controller->runJavaScriptAlertPanel("after the reload", [&] { ++alerts; });
  EXPECT_EQ(run.window().pendingSheets().size(), 1u);
}

// Dialogs far apart never offer the box.
TEST(PageDialogs, DialogsWithTimeBetweenThemOfferNothing) {
  DialogRun run;
  // Each reading of the clock moves it 2 s: 4 s from each end to the next dialog.
  run.step = std::chrono::seconds(2);
  int answered = 0;
  for (int i = 0; i < 4; ++i) {
    run.controller->runJavaScriptAlertPanel("hello", [&] { ++answered; });
    ASSERT_EQ(run.window().pendingSheets().size(), 1u);
    EXPECT_FALSE(run.window().pendingSheets()[0].alert.checkBoxText) << i;
    ASSERT_TRUE(run.window().answerSheet({kAlertFirstButtonReturn, ""}));
    ASSERT_TRUE(run.waitFor([&] { return answered == i + 1; }));
    run.now += std::chrono::seconds(2);
  }
}

TEST(PageDialogs, WithoutAWindowThePageIsRefusedAtOnce) {
  TemporaryHome home;
  WindowRun run;  // makeWindow never ran
  int alerts = 0;
  std::vector<bool> confirms;
  std::vector<std::optional<std::string>> prompts;
  std::vector<OpenPanelResult> panels;
  run.controller->runJavaScriptAlertPanel("a", [&] { ++alerts; });
  run.controller->runJavaScriptConfirmPanel("c", [&](bool yes) { confirms.push_back(yes); });
  run.controller->runJavaScriptTextInputPanel(
      "p", "d", [&](std::optional<std::string> text) { prompts.push_back(text); });
  run.controller->runOpenPanel({}, [&](OpenPanelResult result) { panels.push_back(result); });
  EXPECT_TRUE(run.platform.runUntil([&] { return !panels.empty(); }, 5));
  EXPECT_EQ(alerts, 1);
  EXPECT_EQ(confirms, std::vector<bool>{false});
  EXPECT_EQ(prompts, std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_EQ(panels, std::vector<OpenPanelResult>{std::nullopt});
}

}  // namespace
}  // namespace qb
