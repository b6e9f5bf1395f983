// The everyday comforts on the real program, seen from outside: the page's zoom kept from one run
// to the next with the same home (a damaged level starting at the actual size), Quit and Close
// acting at once although the page prevents their keys or hangs, and a run with no dictionary in
// sight, which says so once in the host log and goes on.
#include "platform/glib/frame_store.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

// The page reports its innerWidth to the server, as a request the server records, on load and at
// each resize; it prevents Ctrl+Q and Ctrl+W, and prevents Ctrl+H and then hangs for a minute.
constexpr const char* kPageScript =
    "const report = () => fetch('/tok/width?w=' + innerWidth);"
    "report(); addEventListener('resize', report);"
    "addEventListener('keydown', e => {"
    " if (!e.ctrlKey) return;"
    " if (e.key === 'q' || e.key === 'w') e.preventDefault();"
    " if (e.key === 'h') { e.preventDefault(); const end = Date.now() + 60000;"
    "   while (Date.now() < end); }"
    "}, true);";

class Comforts {
 public:
  Comforts() {
    gui::installRecordingHandler(home_.path());
    resources_ = makeResourceFolder(home_.path(), QB_FIXTURES_DIR "/confinement_server.py");
    std::ofstream(gate()) << "go\n";
  }
  std::string gate() const { return home_.path() + "/address-gate"; }
  std::string requests() const { return home_.path() + "/requests.txt"; }
  Environment environment() const {
    return {{"QUILLBAY_RESOURCE_DIR", resources_},
            {"QB_REQUEST_LOG", requests()},
            {"QB_OUTSIDE_PORT_FILE", home_.path() + "/outside-port"},
            {"QB_ADDRESS_GATE", gate()},
            {"QB_PAGE_SCRIPT", std::string(kPageScript)}};
  }
  // The widths the page reported, oldest first.
  std::vector<int> widths() const {
    std::vector<int> found;
    for (const auto& line : gui::lines(readFile(requests()))) {
      auto at = line.find("/tok/width?w=");
      if (at != std::string::npos) found.push_back(std::atoi(line.c_str() + at + 13));
    }
    return found;
  }
  // Waits for a width reported after the first `before` reports.
  int nextWidth(size_t before) const {
    std::vector<int> all;
    pumpUntil([&] { return (all = widths()).size() > before; }, 30);
    return all.size() > before ? all.back() : 0;
  }

 private:
  TemporaryHome home_;
  std::string resources_;
};

std::string mainWindowOf(Host& host) {
  std::vector<std::string> windows;
  EXPECT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 60))
      << "ended " << host.ended() << " " << host.status() << "\n"
      << readFile(hostLogFile());
  return windows.empty() ? std::string() : windows[0];
}

void quit(Host& host, const std::string& window) {
  keys(window, {"ctrl+q"});
  ASSERT_TRUE(host.waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0) << host.status();
}

std::optional<std::string> savedZoom() {
  return platform::glib::loadFrameValue("quillbay main window", platform::glib::kPageZoomKey);
}

bool near(int width, double expected) {
  return std::abs(width - expected) <= 1;
}

TEST(DesktopComforts, PageZoomIsKeptForTheNextRunAndADamagedLevelIsActualSize) {
  Comforts run;
  Watchdog watchdog(280);
  int actual = 0;
  {
    Host host(kProgram, {}, run.environment());
    std::string window = mainWindowOf(host);
    ASSERT_FALSE(window.empty());
    actual = run.nextWidth(0);
    ASSERT_GT(actual, 0);
    keys(window, {"ctrl+plus", "ctrl+plus"});
    EXPECT_TRUE(pumpUntil([&] { return near(run.widths().back(), actual / 1.25); }, 15))
        << run.widths().back() << " of " << actual;
    // Written by the program at the change; the page may report its width first.
    EXPECT_TRUE(pumpUntil([] { return savedZoom() == std::optional<std::string>("1.25"); }, 10))
        << savedZoom().value_or("<none>");
    quit(host, window);
  }
  {
    // The next run's page shows at the kept level from its first report on.
    size_t before = run.widths().size();
    Host host(kProgram, {}, run.environment());
    std::string window = mainWindowOf(host);
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(near(run.nextWidth(before), actual / 1.25)) << run.widths().back();
    keys(window, {"ctrl+0"});
    EXPECT_TRUE(pumpUntil([&] { return run.widths().back() == actual; }, 15));
    EXPECT_TRUE(pumpUntil([] { return savedZoom() == std::optional<std::string>("1.00"); }, 10))
        << savedZoom().value_or("<none>");
    quit(host, window);
  }
  // A damaged level is the actual size, never an error.
  ASSERT_TRUE(platform::glib::saveFrameValue("quillbay main window", platform::glib::kPageZoomKey,
                                             "very big"));
  {
    size_t before = run.widths().size();
    Host host(kProgram, {}, run.environment());
    std::string window = mainWindowOf(host);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(run.nextWidth(before), actual);
    quit(host, window);
  }
  EXPECT_EQ(readFile(hostLogFile()).find("spell checking is off"), std::string::npos);
}

TEST(DesktopComforts, QuitAndCloseActAtOnceWhenThePagePreventsThemOrHangs) {
  struct Row {
    const char* key;
    bool hang;
  };
  const Row rows[] = {{"ctrl+q", false}, {"ctrl+w", false}, {"ctrl+q", true}, {"ctrl+w", true}};
  Comforts run;
  Watchdog watchdog(280);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + (row.hang ? " while the page hangs" : " prevented"));
    size_t before = run.widths().size();
    Host host(kProgram, {}, run.environment());
    std::string window = mainWindowOf(host);
    ASSERT_FALSE(window.empty());
    ASSERT_GT(run.nextWidth(before), 0);
    if (row.hang) {
      keys(window, {"ctrl+h"});
      // Shows that the host keeps the key of a hung page: the window stays (it is not minimised
      // away, and the program runs on).
      pumpFor(0.5);
      EXPECT_EQ(visibleWindows().size(), 1u);
    }
    keys(window, {row.key});
    ASSERT_TRUE(host.waitForEnd(30));
    EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0) << host.status();
  }
  // Each went through the close handshake: the server was asked, then told to save.
  EXPECT_EQ(countOf(readFile(hostLogFile()), "] closed\n"), 4) << readFile(hostLogFile());
}

TEST(DesktopComforts, WithNoDictionaryOfThePersonsLanguageSpellingIsOffNotEnglish) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Comforts run;
  Watchdog watchdog(200);
  // Every dictionary but English hidden in a mount namespace of the program's own.
  std::string start =
      "mkdir \"$HOME/english\" && cp -L /usr/share/hunspell/en_US.* \"$HOME/english/\" && "
      "mount -t tmpfs none /usr/share/hunspell && cp \"$HOME\"/english/* /usr/share/hunspell/ && "
      "exec " +
      std::string(kProgram);
  Environment environment = run.environment();
  environment.push_back({"LANG", "de_DE.UTF-8"});
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
    environment.push_back({name, std::nullopt});
  }
  Host host("/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c", start},
            environment);
  std::string window = mainWindowOf(host);
  ASSERT_FALSE(window.empty());
  ASSERT_GT(run.nextWidth(0), 0);
  keys(window, {"ctrl+w"});
  ASSERT_TRUE(host.waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0) << host.status();
  std::string log = readFile(hostLogFile());
  EXPECT_EQ(countOf(log, "] spell checking is off: no dictionary for de_DE\n"), 1) << log;
  // The system's dictionaries were never touched.
  EXPECT_TRUE(fs::exists("/usr/share/hunspell/en_US.dic"));
}

}  // namespace
}  // namespace qb::test::desktop
