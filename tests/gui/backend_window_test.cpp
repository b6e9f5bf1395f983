// The GTK backend with a real window under Xvfb: a page from a local server, keys typed with
// xdotool, page dialogs answered by keys, outside links, a download beside an existing file, and
// the close and quit roads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/menu_bar.h"
#include "platform/glib/frame_store.h"
#include "qb_version.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

constexpr const char* kLoadingPage = "<!doctype html><title>loading</title><body>starting</body>";

using desktop::shoot;

// Runs `script` in the page, answers the dialog it opens with `keys`, and waits for the title
// the page sets afterwards.
void answerPageDialog(WindowDelegate& delegate, const std::string& script,
                      const std::vector<std::string>& keys, const std::string& text,
                      const std::string& expectedTitle) {
  auto* window = delegate.mainWindow();
  runScript(window, "setTimeout(() => { " + script + " }, 0)");
  GtkWidget* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr) << script;
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window->gtkWindow());
  if (!text.empty()) {
    pressKeys(dialog, {"ctrl+a"});
    typeText(dialog, text);
  }
  pressKeys(dialog, keys);
  EXPECT_TRUE(pumpUntil([&] { return pageTitle(window) == expectedTitle; }, 10))
      << "title: " << pageTitle(window);
  EXPECT_TRUE(pumpUntil([] { return visibleDialog() == nullptr; }, 5));
}

TEST(GtkBackend, ServesPageKeysDialogsLinksDownloadsAndCloses) {
  TemporaryHome home;
  std::string record = installRecordingHandler(home.path());
  PageServer server;
  ASSERT_GT(server.port(), 0);
  std::filesystem::create_directories(home.path() + "/Downloads");
  std::string existing = home.path() + "/Downloads/report.txt";
  std::ofstream(existing) << "keep me\n";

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

    // Ctrl+Z reaches the page before any menu.
    gtk_widget_grab_focus(GTK_WIDGET(window->webView()->view()));
    pressKeys(GTK_WIDGET(window->gtkWindow()), {"ctrl+z"});
    EXPECT_TRUE(pumpUntil([&] { return pageTitle(window) == "page saw ctrl+z"; }, 10));

    // Outside links never load inside; the recording handler gets them.
    runScript(window, "document.getElementById('outside').click()");
    runScript(window, "document.getElementById('blank').click()");
    runScript(window, "document.getElementById('ours-blank').click()");
    EXPECT_TRUE(pumpUntil(
        [&] {
          std::string opened = readFile(record);
          return opened.find("https://outside.invalid/path?q=1\n") != std::string::npos &&
                 opened.find("https://outside.invalid/blank\n") != std::string::npos &&
                 opened.find(server.url("/index.html?new\n")) != std::string::npos;
        },
        15))
        << readFile(record);
    // A new window for a page of ours is never made: the delegate gets the request.
    EXPECT_EQ(d.newWindowRequests, std::vector<std::string>{server.url("/index.html?new")});
    EXPECT_EQ(evaluate(window, "location.href"), server.url("/index.html"));

    // An inner frame of another origin loads inside its frame; the same address reached by the
    // main frame through a script goes outside and the page stays.
    web.loadURL(server.url("/framed.html"));
    EXPECT_TRUE(pumpUntil([&] { return pageTitle(window) == "inner loaded"; }, 20))
        << pageTitle(window);
    std::string elsewhere = "http://localhost:" + std::to_string(server.port()) + "/inner.html";
    runScript(window, "location.href = '" + elsewhere + "'");
    EXPECT_TRUE(
        pumpUntil([&] { return readFile(record).find(elsewhere + "\n") != std::string::npos; }, 15))
        << readFile(record);
    // Shows that the page stays and that the refused load is handed out once: nothing changes
    // in the half second after it.
    pumpFor(0.5);
    // The view's URI names a refused load; the page itself tells what it shows.
    EXPECT_EQ(evaluate(window, "location.href"), server.url("/framed.html"));
    EXPECT_EQ(readFile(record).find(elsewhere + "\n"), readFile(record).rfind(elsewhere + "\n"))
        << "the inner frame's page was handed out too";
    web.loadURL(server.url("/index.html"));
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window) == "server page"; }, 20));

    // Page dialogs as sheets, answered with real keys.
    answerPageDialog(d, "document.title = 'confirm:' + confirm('Proceed?')", {"Return"}, "",
                     "confirm:true");
    answerPageDialog(d, "document.title = 'confirm:' + confirm('Proceed?')", {"Escape"}, "",
                     "confirm:false");
    answerPageDialog(d, "document.title = 'prompt:' + prompt('Name?', 'abc')", {"Return"}, "quill",
                     "prompt:quill");
    answerPageDialog(d, "document.title = 'prompt:' + JSON.stringify(prompt('Name?', 'abc'))",
                     {"Escape"}, "", "prompt:null");
    answerPageDialog(d, "document.title = 'prompt:' + JSON.stringify(prompt('Empty?'))", {"Return"},
                     "", "prompt:\"\"");
    answerPageDialog(d, "alert('Saved'); document.title = 'alert done'", {"Escape"}, "",
                     "alert done");
    EXPECT_EQ(d.alertsAcknowledged, 1);

    // A download lands under a free name; the file already there stays as it was.
    runScript(window, "document.getElementById('file').click()");
    EXPECT_TRUE(pumpUntil([&] { return d.count("download finished") == 1; }, 20));
    ASSERT_EQ(d.destinations.size(), 1u);
    EXPECT_EQ(d.destinations[0], home.path() + "/Downloads/report 2.txt");
    EXPECT_EQ(readFile(home.path() + "/Downloads/report 2.txt"), "fresh download\n");
    EXPECT_EQ(readFile(existing), "keep me\n");
    EXPECT_TRUE(d.failures.empty()) << d.failures.front().domain << " " << d.failures.front().code;

    // Menu items: editing reaches the page, About shows the panel, Minimize iconifies, and the
    // items with nothing to do here stay disabled.
    GActionGroup* actions =
        G_ACTION_GROUP(static_cast<gtk::GtkPlatform*>(platform.get())->application());
    runScript(window, "document.getElementById('field').focus()");
    ASSERT_TRUE(
        pumpUntil([&] { return evaluate(window, "document.activeElement.id") == "field"; }, 10));
    g_action_group_activate_action(actions, "select-all", nullptr);
    g_action_group_activate_action(actions, "copy", nullptr);
    std::string copied;
    pumpUntil(
        [&] {
          char* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
          copied = text ? text : "";
          g_free(text);
          return !copied.empty();
        },
        10);
    EXPECT_EQ(copied, "abc");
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

// The engine's dictionaries wait for the first page to have finished and shown; a page that
// never finishes (a picture whose server never answers) still gets them, after a wait.
TEST(GtkBackend, SpellingComesAlsoWhenNoPageEverFinishesLoading) {
  TemporaryHome home;
  installRecordingHandler(home.path());
  // Takes the connection, never reads or answers.
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string picture =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/never.png";

  auto platform = gtk::createGtkPlatform({"quillbay"});
  ASSERT_TRUE(platform);
  auto delegate = std::make_shared<WindowDelegate>(*platform);
  platform->setDelegate(delegate);
  Watchdog watchdog(60);
  delegate->onLaunch = [&] {
    auto& d = *delegate;
    d.window = platform->makeWindow({0, 0, 800, 600});
    auto* window = d.mainWindow();
    window->makeKeyAndOrderFront();
    auto& web = window->createWebView({});
    web.loadHTMLString("<!doctype html><title>waiting</title><img src=\"" + picture + "\">");
    web.setSpellCheckingLanguages({"en_US"});
    WebKitWebView* view = window->webView()->view();
    WebKitWebContext* context = webkit_web_view_get_context(view);
    EXPECT_TRUE(pumpUntil([&] { return pageTitle(window) == "waiting"; }, 20));
    EXPECT_TRUE(
        pumpUntil([&] { return webkit_web_context_get_spell_checking_enabled(context); }, 20));
    EXPECT_TRUE(webkit_web_view_is_loading(view));
    const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
    ASSERT_TRUE(languages && languages[0]);
    EXPECT_STREQ(languages[0], "en_US");
    d.terminateReply = platform::TerminateReply::Now;
    platform->terminate();
  };
  EXPECT_EQ(platform->run(), 0);
  delegate->window.reset();
  close(silent);
}

}  // namespace
}  // namespace qb::test::gui
