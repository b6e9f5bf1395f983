// Desktop notifications on the headless backend: the page's permission by the page showing, its
// notifications shown as the application's, activated and withdrawn, and the one road every
// notification of the host takes (buttons, replacing, the line when the desktop has none).
#include <algorithm>
#include <string>
#include <vector>

#include "tests/window/window_fixture.h"

namespace qb {
namespace {

using platform::DesktopNotification;
using test::WindowRun;

struct NotificationRun : WindowRun {
  NotificationRun() {
    controller->makeWindow();
    platform.runFor(0.05);  // the loading page's commit
  }
  // The page showing: a committed main-frame load of `url`.
  void showPage(const std::string& url) {
    web().loadURL(url);
    ASSERT_TRUE(platform.runUntil([&] { return controller->committedURL() == url; }, 5));
  }
};

long count(const std::string& message) {
  auto messages = test::hostLogMessages();
  return std::count(messages.begin(), messages.end(), message);
}

TEST(PageNotifications, ThePermissionFollowsThePageShowing) {
  struct Case {
    const char* page;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/tok/", true},
      {"http://127.0.0.1:8080/elsewhere/on/the/server?x=1", true},
      {"data:text/html,<button>ask</button>", false},
      {"about:blank", false},
      {"blob:http://127.0.0.1:8080/5e3a", false},
      {"https://127.0.0.1:8080/tok/", false},
      {"http://127.0.0.1:8081/tok/", false},
      {"http://localhost:8080/tok/", false},
      {"http://127.0.0.1/tok/", false},
  };
  test::TemporaryHome home;
  NotificationRun run;
  // The loading page, and any page before the server's address is known, is not the server's.
  EXPECT_EQ(run.controller->committedURL(), "about:blank");
  EXPECT_FALSE(run.web().simulateNotificationPermissionRequest());
  ASSERT_TRUE(run.learnAddress());
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.page);
    run.showPage(entry.page);
    EXPECT_EQ(run.web().simulateNotificationPermissionRequest(), entry.allowed);
  }
  // New web processes start with the server's origin allowed.
  EXPECT_EQ(run.web().notificationOrigin(), "http://127.0.0.1:8080");
}

TEST(PageNotifications, APageNotificationIsTheApplicationsAndItsActivationBringsThePageItsClick) {
  test::TemporaryHome home;
  NotificationRun run;
  ASSERT_TRUE(run.learnAddress());
  run.showPage(test::kServerURL);
  const auto first = run.web().simulatePageNotification("Build finished", "notebook.ipynb ran");
  const auto second = run.web().simulatePageNotification("Second", "");
  ASSERT_EQ(run.platform.notificationsShowing().size(), 2u);
  const DesktopNotification shown = run.platform.notificationsShowing()[0];
  EXPECT_EQ(shown.title, "Build finished");
  EXPECT_EQ(shown.body, "notebook.ipynb ran");
  EXPECT_TRUE(shown.buttons.empty());

  run.window().miniaturize();
  const int fronts = run.window().frontCount();
  const int activations = run.platform.activations();
  ASSERT_TRUE(run.platform.activateNotification(shown.id));
  ASSERT_TRUE(run.platform.runUntil([&] { return !run.web().clickedNotifications().empty(); }, 5));
  EXPECT_EQ(run.web().clickedNotifications(), std::vector<std::uint64_t>{first});
  EXPECT_FALSE(run.window().isMiniaturized());
  EXPECT_EQ(run.window().frontCount(), fronts + 1);
  EXPECT_EQ(run.platform.activations(), activations + 1);

  // The page closes the second: it leaves the desktop, and nothing of it is activated any more.
  const std::string secondId = run.platform.notificationsShowing()[1].id;
  run.web().simulatePageClosesNotification(second);
  EXPECT_EQ(run.platform.withdrawnNotifications(), std::vector<std::string>{secondId});
  ASSERT_EQ(run.platform.notificationsShowing().size(), 1u);
  EXPECT_FALSE(run.platform.activateNotification(secondId));
  run.controller->notificationActivated(secondId, "");
  run.platform.runFor(0.05);
  EXPECT_EQ(run.web().clickedNotifications().size(), 1u);
}

TEST(DesktopNotifications, ButtonsReachTheirCallerAndAReplacedOneActsAsItsReplacement) {
  test::TemporaryHome home;
  NotificationRun run;
  std::vector<std::string> pressed;
  DesktopNotification done{"download-1", "report.pdf downloaded", "", {{"Show in Folder", "show"}}};
  run.controller->showNotification(
      done, [&](const std::string& action) { pressed.push_back("old " + action); });
  done.body = "12 MB";
  run.controller->showNotification(
      done, [&](const std::string& action) { pressed.push_back("new " + action); });
  ASSERT_EQ(run.platform.notificationsShowing().size(), 1u);
  EXPECT_EQ(run.platform.notificationsShowing()[0], done);
  ASSERT_TRUE(run.platform.activateNotification("download-1", "show"));
  ASSERT_TRUE(run.platform.activateNotification("download-1"));
  ASSERT_TRUE(run.platform.runUntil([&] { return pressed.size() == 2; }, 5));
  EXPECT_EQ(pressed, (std::vector<std::string>{"new show", "new "}));
  run.controller->withdrawNotification("download-1");
  EXPECT_TRUE(run.platform.notificationsShowing().empty());
  // An activation that comes after (the desktop was slower than the withdrawal) does nothing.
  run.controller->notificationActivated("download-1", "show");
  EXPECT_EQ(pressed.size(), 2u);
}

TEST(DesktopNotifications, WithoutANotificationServiceTheHostLogSaysSoOnce) {
  test::TemporaryHome home;
  NotificationRun run;
  run.platform.setNotificationsUnavailable("no notification service on the session bus");
  run.controller->showNotification({"a", "One", "", {}}, {});
  ASSERT_TRUE(run.learnAddress());
  run.showPage(test::kServerURL);
  run.web().simulatePageNotification("Two", "");
  const std::string line = "notifications are off: no notification service on the session bus";
  ASSERT_TRUE(run.platform.runUntil([&] { return count(line) == 1; }, 5));
  // Shows that the second failure adds no line.
  run.platform.runFor(0.1);
  EXPECT_EQ(count(line), 1);
  EXPECT_TRUE(run.platform.notificationHistory().empty());
}

}  // namespace
}  // namespace qb
