// The window's state kept across starts, in a real window under Xvfb with a window manager
// (openbox; without one nothing maximizes): maximized at the end of one run, the next starts
// maximized and leaving it gives the saved size back; F11 hides the menu bar and brings it back,
// and the window's own full screen is kept too, its normal frame underneath; a page's element
// full screen hides the menu bar but is not kept.
#include <fstream>

#include "app/menu_bar.h"
#include "host/qb_delegate.h"
#include "platform/glib/frame_store.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

GdkWindowState stateOf(gtk::GtkMainWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->gtkWindow()));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

platform::Size sizeOf(gtk::GtkMainWindow* window) {
  int width = 0, height = 0;
  gtk_window_get_size(window->gtkWindow(), &width, &height);
  return {double(width), double(height)};
}

// One start of the controller on the GTK backend, showing the server's page; `scenario` runs
// with its window, and the run ends with a quit, which saves the frame.
void startAndRun(const std::string& resources,
                 const std::function<void(gtk::GtkPlatform&, gtk::GtkMainWindow*)>& scenario) {
  auto platform = gtk::createGtkPlatform({"quillbay"});
  ASSERT_TRUE(platform);
  platform->setMainMenu(app::makeMenuBar());
  auto controller = QBDelegate::create(*platform, controllerSettings(resources));
  platform->setDelegate(controller);
  playScenario(*platform, [&] {
    auto window = [&] { return static_cast<gtk::GtkMainWindow*>(controller->window()); };
    ASSERT_TRUE(pumpUntil([&] { return window() && window()->webView(); }, 30));
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window()) == "/tok/"; }, 60));
    scenario(static_cast<gtk::GtkPlatform&>(*platform), window());
  });
}

TEST(WindowState, MaximizedAndFullScreenAreKeptWithTheNormalFrameUnderneath) {
  TemporaryHome home;
  installRecordingHandler(home.path());
  std::string resources = confinementResources(home.path());
  Watchdog watchdog(280);
  WindowManager manager;
  ASSERT_TRUE(manager.ready()) << "openbox did not start";
  const std::string name = kFrameAutosaveName;

  // ---- the first start: maximized by the Window menu's Zoom, then quit ----
  platform::Size normal;
  startAndRun(resources, [&](gtk::GtkPlatform& platform, gtk::GtkMainWindow* window) {
    ASSERT_TRUE(
        pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtkWindow())); }, 10));
    EXPECT_FALSE(stateOf(window) & GDK_WINDOW_STATE_MAXIMIZED);
    normal = sizeOf(window);
    platform.performAction(platform::StandardAction::PerformZoom);
    ASSERT_TRUE(pumpUntil([&] { return stateOf(window) & GDK_WINDOW_STATE_MAXIMIZED; }, 10));
    EXPECT_TRUE(pumpUntil([&] { return sizeOf(window).width > normal.width; }, 10));
    EXPECT_TRUE(window->menuBarShown());
  });
  ASSERT_GT(normal.width, 0);
  EXPECT_EQ(platform::glib::loadFrameValue(name, platform::glib::kMaximizedKey), "true");
  EXPECT_EQ(platform::glib::loadFrameValue(name, platform::glib::kFullScreenKey), "false");
  auto saved = platform::glib::loadFrame(name);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, normal.width);
  EXPECT_EQ(saved->height, normal.height);

  // ---- the second: maximized at once; leaving it gives the saved size; F11 ----
  startAndRun(resources, [&](gtk::GtkPlatform& platform, gtk::GtkMainWindow* window) {
    GtkWidget* top = GTK_WIDGET(window->gtkWindow());
    ASSERT_TRUE(pumpUntil([&] { return stateOf(window) & GDK_WINDOW_STATE_MAXIMIZED; }, 10));
    platform.performAction(platform::StandardAction::PerformZoom);
    ASSERT_TRUE(pumpUntil([&] { return !(stateOf(window) & GDK_WINDOW_STATE_MAXIMIZED); }, 10));
    EXPECT_TRUE(pumpUntil([&] { return sizeOf(window) == normal; }, 10))
        << sizeOf(window).width << "x" << sizeOf(window).height;
    pressKeys(top, {"F11"});
    EXPECT_TRUE(pumpUntil(
        [&] { return (stateOf(window) & GDK_WINDOW_STATE_FULLSCREEN) && !window->menuBarShown(); },
        10));
    pressKeys(top, {"F11"});
    EXPECT_TRUE(pumpUntil(
        [&] { return !(stateOf(window) & GDK_WINDOW_STATE_FULLSCREEN) && window->menuBarShown(); },
        10));
    // Left in full screen for the next start.
    pressKeys(top, {"F11"});
    EXPECT_TRUE(pumpUntil([&] { return stateOf(window) & GDK_WINDOW_STATE_FULLSCREEN; }, 10));
  });
  EXPECT_EQ(platform::glib::loadFrameValue(name, platform::glib::kMaximizedKey), "false");
  EXPECT_EQ(platform::glib::loadFrameValue(name, platform::glib::kFullScreenKey), "true");
  saved = platform::glib::loadFrame(name);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, normal.width);
  EXPECT_EQ(saved->height, normal.height);

  // ---- the third: in full screen without its menu bar; leaving gives the normal frame ----
  startAndRun(resources, [&](gtk::GtkPlatform&, gtk::GtkMainWindow* window) {
    ASSERT_TRUE(pumpUntil([&] { return stateOf(window) & GDK_WINDOW_STATE_FULLSCREEN; }, 10));
    EXPECT_TRUE(pumpUntil([&] { return !window->menuBarShown(); }, 10));
    pressKeys(GTK_WIDGET(window->gtkWindow()), {"F11"});
    EXPECT_TRUE(pumpUntil([&] { return window->menuBarShown() && sizeOf(window) == normal; }, 10))
        << sizeOf(window).width << "x" << sizeOf(window).height;
    // A page's element in full screen hides the menu bar too, and is not kept.
    runScript(window, "document.documentElement.requestFullscreen()");
    EXPECT_TRUE(pumpUntil(
        [&] { return (stateOf(window) & GDK_WINDOW_STATE_FULLSCREEN) && !window->menuBarShown(); },
        10));
  });
  EXPECT_EQ(platform::glib::loadFrameValue(name, platform::glib::kFullScreenKey), "false");
  saved = platform::glib::loadFrame(name);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, normal.width);
}

}  // namespace
}  // namespace qb::test::gui
