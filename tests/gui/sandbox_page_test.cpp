// What the page can still do in the sandbox, and what no longer leaves with a click, in a real
// window under Xvfb with the controller deciding: the view's settings, files chosen in the file
// chooser read by the page and uploaded, no hyperlink-auditing ping for a refused or an allowed
// link (while the page's own request to the same address arrives), and a right-click menu that
// offers to save only the server's own links.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/qb_delegate.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

namespace fs = std::filesystem;

class Page {
 public:
  Page(const std::string& home, QBDelegate& controller) : home_(home), controller_(controller) {}

  QBDelegate& controller() const { return controller_; }

  gtk::GtkMainWindow* window() const {
    return static_cast<gtk::GtkMainWindow*>(controller_.window());
  }
  WebKitWebView* view() const { return window()->webView()->view(); }
  std::string outside(const std::string& path) const {
    return "http://127.0.0.1:" + readFile(home_ + "/outside-port") + path;
  }
  // Requests that reached the outside listener with `part` in their path.
  int outsideRequests(const std::string& part) const {
    int count = 0;
    for (const auto& line : lines(readFile(home_ + "/requests.txt"))) {
      if (line.rfind("outside ", 0) == 0 && line.find(part) != std::string::npos) ++count;
    }
    return count;
  }
  // A fetch of the page's own at the outside address, seen arriving: what a ping would have
  // met had one been sent.
  bool ownRequestArrives(const std::string& path) {
    runScript(window(), "fetch(" + jsString(outside(path)) +
                            ", {method: 'POST', mode: 'no-cors', body: 'own'})");
    return pumpUntil([&] { return outsideRequests(path) == 1; }, 15);
  }
  // Navigates to the row page, which runs `script` once loaded.
  std::string visitRow(const std::string& script) {
    std::string url = *controller_.url() + "row?js=" + urlEncoded(script);
    runScript(window(), "location.href = " + jsString(url));
    return url;
  }
  // Shows the row page and waits until it has loaded.
  bool showRow(const std::string& script) {
    std::string url = visitRow(script);
    return pumpUntil(
        [&] {
          const char* uri = webkit_web_view_get_uri(view());
          return uri && url == uri && pageTitle(window()) == "row" &&
                 !webkit_web_view_is_loading(view());
        },
        15);
  }
  void click(const std::string& id, int button) { clickElement(window(), id, button); }

 private:
  std::string home_;
  QBDelegate& controller_;
};

// The scenario, once the window is up; `notices` are the backend's host-log lines so far.
void runScenario(Page& page, const std::string& home, const std::string& record,
                 const std::string& uploads, const std::vector<std::string>& notices) {
  ASSERT_TRUE(pumpUntil([&] { return page.window() && page.window()->webView(); }, 30));
  ASSERT_TRUE(pumpUntil([&] { return pageTitle(page.window()) == "/tok/"; }, 30));
  ASSERT_FALSE(readFile(home + "/outside-port").empty());

  // The settings: what widens a page's reach is off, what a web app uses stays on.
  EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(page.view())));
  struct Setting {
    const char* name;
    gboolean value;
  } table[] = {
      {"enable-developer-extras", FALSE},
      {"enable-write-console-messages-to-stdout", FALSE},
      {"allow-file-access-from-file-urls", FALSE},
      {"allow-universal-access-from-file-urls", FALSE},
      {"allow-top-navigation-to-data-urls", FALSE},
      {"disable-web-security", FALSE},
      {"javascript-can-open-windows-automatically", FALSE},
      {"javascript-can-access-clipboard", FALSE},
      {"enable-webrtc", FALSE},
      {"enable-mock-capture-devices", FALSE},
      {"enable-caret-browsing", FALSE},
      {"enable-javascript", TRUE},
      {"enable-html5-local-storage", TRUE},
      {"enable-html5-database", TRUE},
      {"enable-webgl", TRUE},
      {"enable-media", TRUE},
      {"enable-fullscreen", TRUE},
  };
  WebKitSettings* viewSettings = webkit_web_view_get_settings(page.view());
  for (const Setting& setting : table) {
    gboolean value = !setting.value;
    g_object_get(viewSettings, setting.name, &value, nullptr);
    EXPECT_EQ(value, setting.value) << setting.name;
  }

  // Chosen files, read by the page and sent in a multipart POST. The choice is answered here
  // in place of the person (the host's chooser dialog is tested on its own): what is checked is
  // that the sandboxed page can read and send what was chosen.
  WebKitFileChooserRequest* chooserRequest = nullptr;
  g_signal_handlers_disconnect_matched(page.view(),
                                       GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                       g_signal_lookup("run-file-chooser", WEBKIT_TYPE_WEB_VIEW), 0,
                                       nullptr, nullptr, page.window()->webView());
  g_signal_connect(
      page.view(), "run-file-chooser",
      G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer held) -> gboolean {
        *static_cast<WebKitFileChooserRequest**>(held) =
            WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));
        return TRUE;
      }),
      &chooserRequest);
  const std::string inputs =
      "for (const [id, multiple] of [['one', false], ['many', true]]) {"
      "  const input = document.createElement('input');"
      "  input.type = 'file'; input.id = id; input.multiple = multiple;"
      "  input.style = 'display: block; width: 300px; height: 40px';"
      "  input.addEventListener('change', async () => {"
      "    const texts = await Promise.all([...input.files].map(f => f.text()));"
      "    const form = new FormData();"
      "    for (const f of input.files) form.append('file', f);"
      "    const sent = await fetch('/tok/upload', {method: 'POST', body: form});"
      "    document.title = id + ':' + texts.join('|') + ':' + sent.status;"
      "  });"
      "  document.body.appendChild(input);"
      "}";
  struct Upload {
    const char* input;
    std::vector<std::string> files;
    const char* title;
  } uploadsTable[] = {
      {"many", {"b.txt", "c.txt"}, "many:second file|third file:200"},
      {"one", {"a.txt"}, "one:first file:200"},
  };
  for (const Upload& upload : uploadsTable) {
    SCOPED_TRACE(upload.input);
    ASSERT_TRUE(page.showRow(inputs));
    // A script the view runs counts as the person's action.
    runScript(page.window(), "document.getElementById(" + jsString(upload.input) + ").click()");
    ASSERT_TRUE(pumpUntil([&] { return chooserRequest != nullptr; }, 10));
    EXPECT_EQ(webkit_file_chooser_request_get_select_multiple(chooserRequest),
              upload.files.size() > 1);
    std::vector<std::string> paths;
    for (const auto& name : upload.files) paths.push_back(home + "/Documents/" + name);
    std::vector<const char*> list;
    for (const auto& path : paths) list.push_back(path.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(chooserRequest, list.data());
    g_clear_object(&chooserRequest);
    EXPECT_TRUE(pumpUntil([&] { return pageTitle(page.window()) == upload.title; }, 15))
        << pageTitle(page.window());
  }
  std::string sent = readFile(uploads);
  for (const char* part : {"filename=\"a.txt\"", "first file", "filename=\"b.txt\"", "second file",
                           "filename=\"c.txt\"", "third file"}) {
    EXPECT_NE(sent.find(part), std::string::npos) << part << "\n" << sent;
  }

  // A refused link with a ping: handed on, and no ping at the ping's address.
  ASSERT_TRUE(page.showRow(
      "const a = document.createElement('a'); a.href = " + jsString(page.outside("/refused-link")) +
      "; a.setAttribute('ping', " + jsString(page.outside("/ping-of-refused")) +
      "); a.textContent = 'go'; document.body.appendChild(a); a.click();"));
  EXPECT_TRUE(pumpUntil([&] { return !readFile(record).empty(); }, 10));
  EXPECT_EQ(lines(readFile(record)), std::vector<std::string>{page.outside("/refused-link")});
  EXPECT_TRUE(page.ownRequestArrives("/own-after-refused"));
  EXPECT_EQ(page.outsideRequests("/ping-of-refused"), 0);
  EXPECT_EQ(page.outsideRequests("/refused-link"), 0);

  // A link of the server's own with an outside ping: it goes ahead, the ping does not.
  page.visitRow(
      "const a = document.createElement('a'); a.href = '/tok/next';"
      "a.setAttribute('ping', " +
      jsString(page.outside("/ping-of-own")) +
      "); a.textContent = 'go'; document.body.appendChild(a); a.click();");
  EXPECT_TRUE(pumpUntil([&] { return pageTitle(page.window()) == "/tok/next"; }, 10));
  EXPECT_TRUE(page.ownRequestArrives("/own-after-own"));
  EXPECT_EQ(page.outsideRequests("/ping-of-own"), 0);

  // The right-click menu: no download item for an outside link; a link of the server's
  // own can still be saved.
  ASSERT_TRUE(
      page.showRow("for (const [id, href] of [['out', " + jsString(page.outside("/menu-link")) +
                   "], ['own', '/tok/saved.txt']]) {"
                   "  const a = document.createElement('a'); a.id = id; a.href = href;"
                   "  a.textContent = 'link ' + id; a.style = 'display: block; font-size: 30px';"
                   "  document.body.appendChild(a);"
                   "}"));
  page.click("out", 3);
  GtkMenu* menu = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (menu = shownMenu()) != nullptr; }, 10));
  auto items = menuItems(menu);
  EXPECT_EQ(items.count("Download Linked File"), 0u) << labels(items);
  EXPECT_EQ(items.count("Open Link"), 1u) << labels(items);
  EXPECT_EQ(items.count("Copy Link Location"), 1u) << labels(items);
  gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
  ASSERT_TRUE(pumpUntil([&] { return shownMenu() == nullptr; }, 10));

  page.click("own", 3);
  ASSERT_TRUE(pumpUntil([&] { return (menu = shownMenu()) != nullptr; }, 10));
  items = menuItems(menu);
  ASSERT_EQ(items.count("Download Linked File"), 1u) << labels(items);
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(items["Download Linked File"]),
                               TRUE);
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(home + "/Downloads/saved.txt") == "saved from the server\n"; }, 15));
  // The file is in place a moment before WebKit says the download ended; a quit before that
  // would first ask about the running download.
  EXPECT_TRUE(pumpUntil([&] { return page.controller().runningDownloads() == 0; }, 10));
  EXPECT_EQ(page.outsideRequests("/menu-link"), 0);

  EXPECT_EQ(notices, std::vector<std::string>{});
}

TEST(SandboxPage, SettingsUploadsNoPingsAndAMenuThatSavesOnlyTheServersLinks) {
  TemporaryHome home;
  std::string record = installRecordingHandler(home.path());
  fs::create_directories(home.path() + "/Downloads");
  fs::create_directories(home.path() + "/Documents");
  std::ofstream(home.path() + "/Documents/a.txt") << "first file";
  std::ofstream(home.path() + "/Documents/b.txt") << "second file";
  std::ofstream(home.path() + "/Documents/c.txt") << "third file";
  std::string resources = makeResourceFolder(home.path(), QB_FIXTURES_DIR "/sandbox_server.py");
  std::string uploads = home.path() + "/uploads.bin";
  setenv("QB_REQUEST_LOG", (home.path() + "/requests.txt").c_str(), 1);
  setenv("QB_OUTSIDE_PORT_FILE", (home.path() + "/outside-port").c_str(), 1);
  setenv("QB_UPLOAD_LOG", uploads.c_str(), 1);
  unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");

  std::vector<std::string> notices;
  auto platform = gtk::createGtkPlatform({"quillbay"},
                                         [&](const std::string& text) { notices.push_back(text); });
  ASSERT_TRUE(platform);
  HostSettings settings = controllerSettings(resources);
  auto controller = QBDelegate::create(*platform, settings);
  platform->setDelegate(controller);
  Watchdog watchdog(280);

  Page page(home.path(), *controller);
  playScenario(*platform, [&] { runScenario(page, home.path(), record, uploads, notices); });
}

}  // namespace
}  // namespace qb::test::gui
