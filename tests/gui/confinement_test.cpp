// The main frame held to the server in a real window under Xvfb, with the controller deciding:
// one page per row, each navigating the main frame (or an inner frame) by one means to an address
// of its own, with a counting "outside" listener on another loopback port and the recording
// handler for what is handed to the desktop. Each row checks the requests that reached anything
// but the server (none, except where an inner frame loads), the URLs handed on (each exactly once)
// and that the page still shows the server. The shared table of main-frame URLs runs here too.
// The open limiter is tested in tests/window with a fake clock: WebKit lets window.open through
// only for a person's gesture, which keys sent with xdotool did not reliably give here.
#include <sys/prctl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "tests/gui/desktop_support.h"
#include "tests/support/main_frame_cases.h"

namespace qb::test::gui {
namespace {

namespace fs = std::filesystem;

class Scenario {
 public:
  Scenario(const std::string& home, const std::string& record, QBDelegate& controller)
      : home_(home), record_(record), controller_(controller) {}

  gtk::GtkMainWindow* window() const {
    return static_cast<gtk::GtkMainWindow*>(controller_.window());
  }
  std::string requestLog() const { return readFile(home_ + "/requests.txt"); }
  int outsidePort() const { return std::atoi(readFile(home_ + "/outside-port").c_str()); }
  int serverPort() const {
    if (!controller_.url()) return 0;
    const std::string& url = *controller_.url();
    return std::atoi(url.c_str() + url.rfind(':') + 1);
  }
  std::string server(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(serverPort()) + path;
  }
  std::string outside(const std::string& tag) const {
    return "http://127.0.0.1:" + std::to_string(outsidePort()) + "/" + tag;
  }
  std::vector<std::string> handed() const { return lines(readFile(record_)); }

  // Requests carrying `tag` that reached anything but the server's own address.
  int strayRequests(const std::string& tag) const {
    std::string ownHost = "127.0.0.1:" + std::to_string(serverPort());
    int count = 0;
    for (const auto& line : lines(requestLog())) {
      std::istringstream fields(line);
      std::string kind, host, path;
      fields >> kind >> host >> path;
      if (path.find(tag) != std::string::npos && (kind != "server" || host != ownHost)) ++count;
    }
    return count;
  }

  // Shows `page` (a path on the server, without a query) through a navigation of the page's
  // own, under a query of its own: the wait is for this navigation's document, never for the
  // same page already shown (the script runs later than it is sent, and a navigation still
  // pending then would cancel the next one). Returns the address shown; empty if not in time.
  std::string show(const std::string& page, const std::string& title) {
    const std::string url = server(page) + "?shown=" + std::to_string(++shown_);
    runScript(window(), "location.href = " + jsString(url));
    const bool shown = pumpUntil(
        [&] {
          const char* uri = webkit_web_view_get_uri(window()->webView()->view());
          return uri && url == uri && pageTitle(window()) == title && !loading();
        },
        15);
    return shown ? url : std::string();
  }
  bool loading() const { return webkit_web_view_is_loading(window()->webView()->view()); }
  std::string href() { return evaluate(window(), "location.href"); }

  // Waits until `expected` more URLs were handed on, and a little longer for any extra.
  std::vector<std::string> handedAfter(size_t before, size_t expected) {
    pumpUntil([&] { return handed().size() >= before + expected; }, 10);
    // Shows that nothing more is handed on: no further URL arrives within the time (the callers
    // compare the list). It is also longer than the open limiter's second, so the next row
    // starts with the limiter clear.
    pumpFor(1.2);
    auto all = handed();
    return std::vector<std::string>(all.begin() + std::min(before, all.size()), all.end());
  }

 private:
  int shown_ = 0;
  std::string home_;
  std::string record_;
  QBDelegate& controller_;
};

struct Row {
  const char* name;
  // Script run by the row page (/tok/row), with {X} for the row's outside address; or, when it
  // starts with "/", the row's page itself.
  std::string how;
  std::vector<std::string> handed;  // with {X}; each exactly once
  int strayRequests = 0;
};

std::string fill(std::string text, const std::string& x) {
  for (auto at = text.find("{X}"); at != std::string::npos; at = text.find("{X}", at + x.size())) {
    text.replace(at, 3, x);
  }
  return text;
}

const std::string kClickLink =
    "const a = document.createElement('a'); a.href = '{X}'; a.textContent = 'go';"
    "document.body.appendChild(a); a.click();";

std::vector<Row> mainFrameRows() {
  return {
      {"location.href", "location.href = '{X}'", {"{X}"}},
      {"location.assign", "location.assign('{X}')", {"{X}"}},
      {"location.replace", "location.replace('{X}')", {"{X}"}},
      {"top.location", "top.location = '{X}'", {"{X}"}},
      {"window.open into the same window", "window.open('{X}', '_self')", {"{X}"}},
      {"a clicked link", kClickLink, {"{X}"}},
      {"a refresh", "/tok/meta?to={X}", {"{X}"}},
      {"a 302 from the server",
       "location.href = '/tok/redirect?to=' + encodeURIComponent('{X}')",
       {"{X}"}},
      {"a redirect chain ours, ours, outside",
       "location.href = '/tok/redirect?to=' + encodeURIComponent('/tok/redirect?to=' + "
       "encodeURIComponent('{X}'))",
       {"{X}"}},
      {"a form sent to the top",
       "const f = document.createElement('form'); f.action = '{X}'; f.target = '_top';"
       "const i = document.createElement('input'); i.name = 'q'; i.value = '1'; f.appendChild(i);"
       "document.body.appendChild(f); f.submit();",
       {"{X}?q=1"}},
      {"a target=_top link clicked in an inner frame",
       "const f = document.createElement('iframe'); f.src = '/tok/inner?js=' + "
       "encodeURIComponent(\"const a = document.createElement('a'); a.href = '{X}';"
       " a.target = '_top'; document.body.appendChild(a); a.click();\");"
       "document.body.appendChild(f);",
       {"{X}"}},
      {"mailto by script",
       "location.href = 'mailto:{X}@example.invalid?subject=hi&attach=/etc/passwd'",
       {"mailto:{X}@example.invalid?subject=hi"}},
      {"another scheme by script", "location.href = 'ftp://127.0.0.1:1/{X}'", {}},
      {"the invite scheme by script", "location.href = 'quillbay://join/qb2-{X}'", {}},
  };
}

std::vector<Row> innerFrameRows() {
  return {
      {"an inner frame from another port",
       "const f = document.createElement('iframe'); f.src = '{X}'; document.body.appendChild(f);",
       {},
       1},
      {"an inner frame navigated by its own script",
       "const f = document.createElement('iframe'); f.src = '/tok/inner?js=' + "
       "encodeURIComponent(\"location.href = '{X}'\"); document.body.appendChild(f);",
       {},
       1},
      {"a link clicked inside an inner frame",
       "const f = document.createElement('iframe'); f.src = '/tok/inner?js=' + "
       "encodeURIComponent(\"" +
           std::string("const a = document.createElement('a'); a.href = '{X}';"
                       " document.body.appendChild(a); a.click();") +
           "\"); document.body.appendChild(f);",
       {},
       1},
  };
}

void runRow(Scenario& s, const Row& row, int index) {
  SCOPED_TRACE(row.name);
  std::string tag = "w" + std::to_string(index);
  std::string x = row.how.rfind("mailto", std::string::npos) != std::string::npos ||
                          row.how.find("ftp:") != std::string::npos ||
                          row.how.find("quillbay:") != std::string::npos
                      ? tag
                      : s.outside(tag);
  std::string page;
  std::string title = "row";
  if (row.how.front() == '/') {
    std::string how = fill(row.how, x);
    auto eq = how.find('=');
    page = how.substr(0, eq + 1) + urlEncoded(how.substr(eq + 1));
  } else {
    page = "/tok/row?js=" + urlEncoded(fill(row.how, x));
  }
  size_t before = s.handed().size();
  // The page arrives with a navigation of its own, and acts once loaded.
  runScript(s.window(), "location.href = " + jsString(s.server(page)));
  std::vector<std::string> expected;
  for (const auto& url : row.handed) expected.push_back(fill(url, x));
  EXPECT_EQ(s.handedAfter(before, expected.size()), expected);
  if (row.strayRequests > 0) {
    pumpUntil([&] { return s.strayRequests(tag) >= row.strayRequests; }, 10);
  }
  EXPECT_EQ(s.strayRequests(tag), row.strayRequests) << s.requestLog();
  EXPECT_EQ(pageTitle(s.window()), title);
  EXPECT_EQ(s.href(), s.server(page));
}

// Compiles a filter that blocks nothing into the store in `folder`, under `name`.
void plantFilterThatBlocksNothing(const std::string& folder, const char* name) {
  struct Result {
    bool done = false;
    bool saved = false;
  } result;
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
  static constexpr char kNothing[] =
      R"([{"trigger":{"url-filter":"^never:"},"action":{"type":"block"}}])";
  GBytes* source = g_bytes_new_static(kNothing, sizeof kNothing - 1);
  webkit_user_content_filter_store_save(
      store, name, source, nullptr,
      [](GObject* from, GAsyncResult* outcome, gpointer data) {
        auto* result = static_cast<Result*>(data);
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(from), outcome, nullptr);
        result->saved = filter != nullptr;
        if (filter) webkit_user_content_filter_unref(filter);
        result->done = true;
      },
      &result);
  EXPECT_TRUE(pumpUntil([&] { return result.done; }, 30));
  EXPECT_TRUE(result.saved) << name;
  g_bytes_unref(source);
  g_object_unref(store);
}

TEST(Confinement, MainFrameStaysOnTheServerWhateverThePageDoes) {
  TemporaryHome home;
  std::string record = installRecordingHandler(home.path());
  std::string resources = makeResourceFolder(home.path(), QB_FIXTURES_DIR "/confinement_server.py");
  std::string gate = home.path() + "/address-gate";
  setenv("QB_REQUEST_LOG", (home.path() + "/requests.txt").c_str(), 1);
  setenv("QB_OUTSIDE_PORT_FILE", (home.path() + "/outside-port").c_str(), 1);
  setenv("QB_ADDRESS_GATE", gate.c_str(), 1);

  auto platform = gtk::createGtkPlatform({"quillbay"});
  ASSERT_TRUE(platform);
  // A filter folder others could write (left by something else) is made private again, and the
  // filters a page's process could once have written there, under this program's names, let
  // nothing through: each run compiles its own.
  std::string filters = gtk::webCacheFolder();
  fs::create_directories(filters + "/main-frame-filters");
  for (const char* name : {"main-frame-server", "main-frame-no-server"}) {
    plantFilterThatBlocksNothing(filters + "/main-frame-filters", name);
  }
  fs::permissions(filters, fs::perms::all);
  fs::permissions(filters + "/main-frame-filters", fs::perms::all);
  HostSettings settings = controllerSettings(resources);
  auto controller = QBDelegate::create(*platform, settings);
  platform->setDelegate(controller);
  Watchdog watchdog(280);

  Scenario s(home.path(), record, *controller);
  playScenario(*platform, [&] {
    ASSERT_TRUE(pumpUntil([&] { return s.window() && s.window()->webView(); }, 30));
    ASSERT_TRUE(pumpUntil([&] { return s.outsidePort() > 0 && !s.loading(); }, 30));
    ASSERT_EQ(s.href(), "about:blank");  // the loading page

    // Before the address is known, an http load of the main frame is refused below the page
    // and handed on, like any other.
    controller->web()->loadURL(s.outside("before-address"));
    EXPECT_EQ(s.handedAfter(0, 1), std::vector<std::string>{s.outside("before-address")});
    EXPECT_EQ(s.strayRequests("before-address"), 0);
    EXPECT_EQ(s.href(), "about:blank");

    std::ofstream(gate) << "go\n";
    ASSERT_TRUE(pumpUntil([&] { return controller->url().has_value(); }, 30));
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(s.window()) == "/tok/"; }, 30));

    int index = 0;
    for (const auto& rows : {mainFrameRows(), innerFrameRows()}) {
      for (const Row& row : rows) runRow(s, row, ++index);
    }
    // A data: URL that the host loads shows inside.
    controller->web()->loadURL("data:text/html,<title>data page</title>");
    EXPECT_TRUE(pumpUntil([&] { return pageTitle(s.window()) == "data page"; }, 10));

    // The shared table: each URL set as the main frame's location by script.
    for (const auto& c : kMainFrameCases) {
      std::string url = c.url;
      // WebKit refuses a script's top-level data: navigation itself; about: has no title.
      if (url.rfind("data:", 0) == 0 || url.rfind("about:", 0) == 0) continue;
      SCOPED_TRACE(c.name);
      std::string tag = "t" + std::to_string(++index);
      int port = s.serverPort(), other = s.outsidePort();
      std::string target = fillCase(c.url, port, other, tag);
      std::string written = fillCase(c.written ? c.written : c.url, port, other, tag);
      const std::string shown = s.show("/tok/row", "row");
      ASSERT_FALSE(shown.empty());
      size_t before = s.handed().size();
      runScript(s.window(), "location.href = " + jsString(target));
      std::string scheme = written.substr(0, written.find(':'));
      bool handedOn = !c.ours && (scheme == "http" || scheme == "https" || scheme == "mailto");
      if (c.ours) {
        std::string path = target.substr(target.find('/', target.find("//") + 2));
        path = path.substr(0, path.find_first_of("?#"));
        EXPECT_TRUE(pumpUntil([&] { return pageTitle(s.window()) == path; }, 10))
            << pageTitle(s.window());
        EXPECT_EQ(s.handedAfter(before, 0), std::vector<std::string>{});
      } else {
        EXPECT_EQ(s.handedAfter(before, handedOn ? 1 : 0),
                  handedOn ? std::vector<std::string>{written} : std::vector<std::string>{});
        EXPECT_EQ(s.strayRequests(tag), 0) << s.requestLog();
        EXPECT_EQ(s.href(), shown);
      }
    }

    // The host's own refusals left no failure lines.
    std::string hostLog = readFile(hostLogFile());
    EXPECT_EQ(hostLog.find("page didn't"), std::string::npos) << hostLog;
  });
  for (const auto& folder : {filters, filters + "/main-frame-filters"}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
}

}  // namespace
}  // namespace qb::test::gui
