// One report per failure in the real window: a server that ends with code 3 at once, its alert
// left open past the start limit while GTK's modal loop keeps the timers running. The host logs
// one end, no time limit, writes one marker and shows one alert.
#include <sstream>
#include <string>
#include <vector>

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

// Long enough for the server to start and end on a loaded machine; the alert stays up past it.
constexpr double kStartLimit = 3.0;

int mappedDialogs() {
  int count = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (GTK_IS_DIALOG(widget) && gtk_widget_get_mapped(widget)) ++count;
  }
  g_list_free(toplevels);
  return count;
}

int linesStartingWith(const std::vector<std::string>& messages, const std::string& prefix) {
  int count = 0;
  for (const auto& message : messages) count += message.starts_with(prefix) ? 1 : 0;
  return count;
}

// Watches from inside the alert's own loop: once the alert has been up for two start limits,
// counts the dialogs on screen and presses Return on the alert, as a person would. The wait of
// two start limits is fixed on purpose: it shows that no second report (a time-limit line, a
// second alert) comes while the first alert stays open.
struct Watcher {
  double seenAt = -1;
  int dialogsOnScreen = -1;
  bool answered = false;
};

gboolean watch(gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  GtkWidget* dialog = visibleDialog();
  const double now = g_get_monotonic_time() / 1e6;
  if (!dialog) return G_SOURCE_CONTINUE;
  if (watcher->seenAt < 0) watcher->seenAt = now;
  if (!watcher->answered && now - watcher->seenAt < 2 * kStartLimit) return G_SOURCE_CONTINUE;
  if (!watcher->answered) watcher->dialogsOnScreen = mappedDialogs();
  watcher->answered = true;
  // Any alert still up (there should be none after the first) is answered too, so the run ends.
  pressKeys(dialog, {"Return"});
  return G_SOURCE_CONTINUE;
}

TEST(OneReport, AServerThatEndsOnStartIsReportedOnceWhileItsAlertStaysOpen) {
  TemporaryHome home;
  const std::string resources = makeResourceFolder(home.path(), QB_FIXTURES_DIR "/fake_server.py");
  setenv("FAKE_SERVER_MODE", "never", 1);
  setenv("FAKE_SERVER_THEN", "exit", 1);
  setenv("FAKE_SERVER_CODE", "3", 1);
  setenv("FAKE_SERVER_THEN_DELAY", "0", 1);

  auto platform = gtk::createGtkPlatform({"quillbay"});
  ASSERT_TRUE(platform);
  HostSettings settings = controllerSettings(resources);
  settings.startWaitInterval = 0.02;
  settings.readyTimeLimit = kStartLimit;
  auto controller = QBDelegate::create(*platform, settings);
  platform->setDelegate(controller);
  Watchdog watchdog(120);
  Watcher watcher;
  const guint watching = g_timeout_add(20, watch, &watcher);
  platform->run();
  g_source_remove(watching);

  EXPECT_TRUE(watcher.answered);
  EXPECT_EQ(watcher.dialogsOnScreen, 1);
  const auto log = hostLogMessages();
  EXPECT_EQ(linesStartingWith(log, "quillbay's Python stopped by itself: exit code 3"), 1)
      << readFile(hostLogFile());
  EXPECT_EQ(linesStartingWith(log, "quillbay wasn't ready"), 0) << readFile(hostLogFile());
  EXPECT_EQ(linesStartingWith(log, "told the person:"), 1) << readFile(hostLogFile());
  EXPECT_EQ(readFile(logsDir() + "/crashed"), "host: stopped on start, code 3\n");
  EXPECT_EQ(controller->exitStatus(), 1);
}

}  // namespace
}  // namespace qb::test::gui
