// The GTK backend with a real window under Xvfb: a page from a local server, the menus, and the
// close and quit roads with keys typed by xdotool.
#include <cstdlib>

#include "app/menu_bar.h"
#include "platform/glib/frame_store.h"
#include "qb_version.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

constexpr const char* kLoadingPage = "<!doctype html><title>loading</title><body>starting</body>";

using desktop::shoot;

TEST(GtkBackend, ServesPageMenusAndCloses) {
  TemporaryHome home;
  installRecordingHandler(home.path());
  PageServer server;
  ASSERT_GT(server.port(), 0);

  auto platform = gtk::createGtkPlatform({"quillbay"});
  ASSERT_TRUE(platform);
  platform->setMainMenu(app::makeMenuBar());
  auto delegate = std::make_shared<WindowDelegate>(*platform);
  delegate->serverPrefix = server.url("/");
  platform->setDelegate(delegate);
  Watchdog watchdog(200);

  platform::Rect savedFrame;
  delegate->onLaunch = [&] {
    auto& d = *delegate;
    d.window = platform->makeWindow({0, 0, 1000, 640});
    auto* window = d.mainWindow();
    window->setTitle("quillbay");
    window->setMinSize({800, 560});
    window->center();
    window->setFrameAutosaveName("gui test window");
    auto& web = window->createWebView({});
    // As the controller does once the server's address is known.
    web.confineMainFrame({platform::MainFrameRules::Origin{
        "http", "127.0.0.1", static_cast<std::uint16_t>(server.port())}});
    web.loadHTMLString(kLoadingPage);
    window->makeKeyAndOrderFront();

    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window) == "loading"; }, 20));
    EXPECT_TRUE(window->isVisible());
    platform::Rect frame = window->frame();
    EXPECT_EQ(frame.width, 1000);
    EXPECT_GT(frame.height, 640);  // the menu bar is part of the frame
    EXPECT_EQ(window->frameRectForContentRect({0, 0, 1000, 640}).height, frame.height);
    shoot("loading");

    // The server's page, with the view's own title as proof.
    web.loadURL(server.url("/index.html"));
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window) == "server page"; }, 20));
    shoot("server");

    // Menu items: About shows the panel, Minimize iconifies, and the items with nothing to do
    // here stay disabled.
    GActionGroup* actions =
        G_ACTION_GROUP(static_cast<gtk::GtkPlatform*>(platform.get())->application());
    EXPECT_FALSE(g_action_group_get_action_enabled(actions, "hide-others"));
    EXPECT_FALSE(g_action_group_get_action_enabled(actions, "show-all"));
    g_action_group_activate_action(actions, "about", nullptr);
    GtkWidget* about = waitForDialog();
    ASSERT_TRUE(about && GTK_IS_ABOUT_DIALOG(about));
    EXPECT_STREQ(gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(about)), "quillbay");
    EXPECT_STREQ(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(about)), QB_VERSION);
    gtk_widget_destroy(about);
    g_action_group_activate_action(actions, "minimize", nullptr);
    EXPECT_TRUE(window->isMiniaturized());
    window->deminiaturize();
    window->makeKeyAndOrderFront();
    EXPECT_FALSE(window->isMiniaturized());
    ASSERT_TRUE(
        pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtkWindow())); }, 10));

    // Ctrl+Q asks the delegate: a cancel keeps everything, a later answer waits for the reply.
    d.terminateReply = platform::TerminateReply::Cancel;
    pressKeys(GTK_WIDGET(window->gtkWindow()), {"ctrl+q"});
    EXPECT_TRUE(pumpUntil([&] { return d.count("should terminate") == 1; }, 10));
    d.terminateReply = platform::TerminateReply::Later;
    pressKeys(GTK_WIDGET(window->gtkWindow()), {"ctrl+q"});
    EXPECT_TRUE(pumpUntil([&] { return d.count("should terminate") == 2; }, 10));
    platform->replyToApplicationShouldTerminate(false);
    // Shows that neither answer ends anything: no terminate follows within the time.
    pumpFor(0.3);
    EXPECT_EQ(d.count("will terminate"), 0);
    EXPECT_TRUE(window->isVisible());

    // Ctrl+W asks windowShouldClose; "no" keeps the window.
    d.shouldClose = false;
    pressKeys(GTK_WIDGET(window->gtkWindow()), {"ctrl+w"});
    EXPECT_TRUE(pumpUntil([&] { return d.count("should close") == 1; }, 5));
    // Shows that the "no" keeps the window: it does not close within the time.
    pumpFor(0.3);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(d.count("will close"), 0);

    // Now it may close: the window closes, the delegate quits, and the frame was saved.
    window->setFrame({40, 30, 1010, 700});
    // The X server's answer: the window has the new place and size.
    pumpUntil(
        [&] {
          int x = 0, y = 0, width = 0, height = 0;
          gtk_window_get_position(window->gtkWindow(), &x, &y);
          gtk_window_get_size(window->gtkWindow(), &width, &height);
          return x == 40 && y == 30 && width == 1010 && height == 700;
        },
        10);
    savedFrame = window->frame();
    d.terminateReply = platform::TerminateReply::Now;
    d.shouldClose = true;
    pressKeys(GTK_WIDGET(window->gtkWindow()), {"ctrl+w"});
    EXPECT_TRUE(pumpUntil([&] { return d.count("will terminate") == 1; }, 5));
  };

  EXPECT_EQ(platform->run(), 0);
  EXPECT_EQ(delegate->count("launched"), 1);
  EXPECT_EQ(delegate->count("will close"), 1);
  EXPECT_EQ(delegate->count("will terminate"), 1);
  EXPECT_EQ(savedFrame, (platform::Rect{40, 30, 1010, 700}));
  EXPECT_EQ(platform::glib::loadFrame("gui test window"), savedFrame);
  // The frame can still be saved after the close.
  delegate->window->saveFrameUsingName("after close");
  EXPECT_EQ(platform::glib::loadFrame("after close"), savedFrame);
  delegate->window.reset();
}

}  // namespace
}  // namespace qb::test::gui
