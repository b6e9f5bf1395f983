// What a person's desktop sees of the program: one id for the window on X11 (WM_CLASS, which a
// shell matches with the launcher entry's StartupWMClass), the icon installed under that id,
// cookies kept from before the id was the program name, and the loading page in the dark colours
// of its own style under a dark theme.
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

// A cookie store as WebKit (through libsoup) keeps it, with one cookie for the loopback host.
void writeCookieStore(const std::string& path, const std::string& name, const std::string& value) {
  fs::create_directories(fs::path(path).parent_path());
  int status = -1;
  std::string said = capture(
      {QB_SYSTEM_PYTHON, "-c",
       "import sqlite3, sys, time\n"
       "db = sqlite3.connect(sys.argv[1])\n"
       "db.execute('CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, "
       "host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, "
       "isHttpOnly INTEGER, sameSite INTEGER)')\n"
       "db.execute('INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, "
       "isSecure, isHttpOnly, sameSite) VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0)', (sys.argv[2], "
       "sys.argv[3], '127.0.0.1', '/', int(time.time()) + 86400 * 365, int(time.time())))\n"
       "db.commit()\n",
       path, name, value},
      {}, &status);
  ASSERT_EQ(status, 0) << said;
}

// The Cookie header of every request the recording fixture received.
std::vector<std::string> cookiesSent(const std::string& record) {
  std::vector<std::string> cookies;
  for (const auto& entry : recordOf(record)) {
    for (const auto& header : entry.value("headers", nlohmann::json::array())) {
      if (header.size() == 2 && header[0] == "Cookie") cookies.push_back(header[1]);
    }
  }
  return cookies;
}

TEST(DesktopIdentity, TheWindowCarriesTheIdAndItsIconAndKeepsTheCookiesItHadBefore) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(120);
  // The icon where the package puts it, in the person's own icon folder here.
  const std::string icons = home.path() + "/.local/share/icons/hicolor/scalable/apps";
  fs::create_directories(icons);
  fs::copy_file(QB_SOURCE_DIR "/resources/org.quillbay.Host.svg", icons + "/org.quillbay.Host.svg");
  // Where the cookies were when WebKit's folders were named after the program name "quillbay".
  writeCookieStore(home.path() + "/.local/share/quillbay/cookies.sqlite", "kept", "from-before");
  std::string record = home.path() + "/record.jsonl";
  Host host(kProgram, {},
            {{"QUILLBAY_RESOURCE_DIR", recordingResources(home.path())},
             {"QB_CONTROL_MODE", "idle"},
             {"QB_CONTROL_RECORD", record}});
  ASSERT_GT(host.pid(), 0);
  std::vector<std::string> windows;
  ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 30));

  // GTK names the instance after the program name, the application id, and capitalises it for
  // the class; the launcher entry's StartupWMClass matches the instance.
  EXPECT_EQ(capture({"xprop", "-id", windows[0], "WM_CLASS"}),
            "WM_CLASS(STRING) = \"org.quillbay.Host\", \"Org.quillbay.Host\"\n");
  // Set once the window is on its way, not before its first frame.
  EXPECT_TRUE(pumpUntil(
      [&] {
        return capture({"xprop", "-id", windows[0], "_NET_WM_ICON"}).find("Icon (") !=
               std::string::npos;
      },
      20))
      << capture({"xprop", "-id", windows[0], "_NET_WM_ICON"});

  // The server's page was asked for with the cookie from before.
  EXPECT_TRUE(pumpUntil(
      [&] {
        auto cookies = cookiesSent(record);
        return !cookies.empty() && cookies.front().find("kept=from-before") != std::string::npos;
      },
      20))
      << readFile(record);

  kill(host.pid(), SIGTERM);
  ASSERT_TRUE(host.waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0) << host.status();
  // Nothing was started afresh under the new id.
  EXPECT_FALSE(fs::exists(home.path() + "/.local/share/org.quillbay.Host"));
  EXPECT_FALSE(fs::exists(home.path() + "/.cache/org.quillbay.Host"));
}

TEST(DesktopIdentity, UnderADarkThemeTheLoadingPageIsDark) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(120);
  std::string resources = stalledResources(home.path());
  Host host(kProgram, {}, {{"QUILLBAY_RESOURCE_DIR", resources}, {"GTK_THEME", "Adwaita:dark"}});
  ASSERT_GT(host.pid(), 0);
  std::vector<std::string> windows;
  ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 30));
  Geometry frame = geometryOf(windows[0]);
  ASSERT_GT(frame.width, 0);
  int sampleX = frame.x + frame.width * 3 / 4, sampleY = frame.y + frame.height - 30;
  EXPECT_TRUE(pumpUntil([&] { return pixel(sampleX, sampleY) == "#111318"; }, 20))
      << pixel(sampleX, sampleY);
  shoot("dark-loading-page");
  kill(host.pid(), SIGTERM);
  ASSERT_TRUE(host.waitForEnd(30));
}

}  // namespace
}  // namespace qb::test::desktop
