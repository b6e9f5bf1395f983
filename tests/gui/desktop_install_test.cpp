// Installed the Linux way: `cmake --install` into a temporary prefix lays out the program, its
// resources, a valid launcher entry that claims the quillbay: scheme, and the icon; registered in
// a temporary data home, `gio open quillbay://join/...` reaches the running installed program,
// whose demo server receives the invite and saves it when told to.
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

TEST(DesktopInstall, InstalledEntryHandsQuillbayLinksToTheRunningProgram) {
  // Orphans come to this process, so what outlives the host is seen and reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(200);
  std::string prefix = home.path() + "/prefix";

  auto began = std::chrono::steady_clock::now();
  int status = -1;
  std::string output =
      capture({QB_CMAKE_COMMAND, "--install", QB_BUILD_DIR, "--prefix", prefix}, {}, &status);
  ASSERT_EQ(status, 0) << output;
  std::printf("cmake --install took %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  std::string program = prefix + "/bin/quillbay";
  std::string entry = prefix + "/share/applications/org.quillbay.Host.desktop";
  EXPECT_TRUE(fs::exists(program));
  std::string hostProgram = prefix + "/libexec/quillbay/quillbay-host";
  EXPECT_TRUE(fs::exists(hostProgram));
  EXPECT_EQ(readFile(prefix + "/share/quillbay/boot.py"),
            readFile(QB_SOURCE_DIR "/resources/boot.py"));
  EXPECT_EQ(fs::read_symlink(prefix + "/share/quillbay/python/bin/python3"), QB_SYSTEM_PYTHON);
  // One id for the entry, the icon and the AppStream component; the icon also as PNGs.
  EXPECT_TRUE(fs::exists(prefix + "/share/icons/hicolor/scalable/apps/org.quillbay.Host.svg"));
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    std::string png = prefix + "/share/icons/hicolor/" + std::to_string(size) + "x" +
                      std::to_string(size) + "/apps/org.quillbay.Host.png";
    EXPECT_EQ(capture({"identify", "-format", "%m %wx%h", png}),
              "PNG " + std::to_string(size) + "x" + std::to_string(size));
  }
  std::string metainfo = prefix + "/share/metainfo/org.quillbay.Host.metainfo.xml";
  std::string validation = capture({"appstreamcli", "validate", "--no-net", metainfo}, {}, &status);
  EXPECT_EQ(status, 0) << validation;
  EXPECT_NE(readFile(metainfo).find("<id>org.quillbay.Host</id>"), std::string::npos);
  EXPECT_NE(readFile(metainfo).find("<launchable type=\"desktop-id\">org.quillbay.Host.desktop<"),
            std::string::npos);

  // The entry: valid, an absolute Exec line taking one URL, the scheme, the icon.
  std::string text = readFile(entry);
  EXPECT_NE(text.find("\nExec=" + program + " %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/quillbay;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=org.quillbay.Host\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nStartupWMClass=org.quillbay.Host\n"), std::string::npos) << text;
  std::string complaints = capture({"desktop-file-validate", entry}, {}, &status);
  EXPECT_EQ(status, 0) << complaints;
  EXPECT_EQ(complaints, "");

  // Registered for this person only: the entry in the data home, and the scheme's default.
  std::string applications = home.path() + "/.local/share/applications";
  fs::copy_file(entry, applications + "/org.quillbay.Host.desktop");
  capture({"update-desktop-database", applications});
  for (const auto& list :
       {home.path() + "/.config/mimeapps.list", applications + "/mimeapps.list"}) {
    std::ofstream(list, std::ios::app) << "x-scheme-handler/quillbay=org.quillbay.Host.desktop\n";
  }
  EXPECT_NE(capture({"gio", "mime", "x-scheme-handler/quillbay"}).find("org.quillbay.Host.desktop"),
            std::string::npos);

  // The installed program finds its resources beside itself.
  Host host(program, {}, {{"QUILLBAY_RESOURCE_DIR", std::nullopt}});
  ASSERT_GT(host.pid(), 0);
  std::string hostLog = hostLogFile();
  std::string windowLog = windowLogFile();
  ASSERT_TRUE(pumpUntil(
      [&] { return readFile(hostLog).find("quillbay is ready") != std::string::npos; }, 30))
      << readFile(hostLog) << readFile(windowLog);
  ASSERT_TRUE(pumpUntil([&] { return visibleWindows().size() == 1; }, 20));
  // The installed program stands in for the installed window.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(hostProcessOf(host.pid())) + "/exe"),
            hostProgram);
  // And the installed guard stands between the window and the server.
  bool guarded = false;
  for (int pid : descendants(host.pid())) {
    std::error_code ignored;
    guarded = guarded || fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored) ==
                             prefix + "/libexec/quillbay/quillbay-guard";
  }
  EXPECT_TRUE(guarded);

  began = std::chrono::steady_clock::now();
  output = capture({"gio", "open", "quillbay://join/qb2-abcdefgh12"}, {}, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(windowLog).find("invite passed on") != std::string::npos; }, 20))
      << readFile(windowLog);
  std::printf("gio open to the invite's answer: %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  EXPECT_NE(readFile(windowLog).find("invite received"), std::string::npos);
  EXPECT_EQ(visibleWindows().size(), 1u);
  EXPECT_EQ(countOf(readFile(hostLog), "] start: quillbay "), 1);

  // Told to quit, the demo server saves what it holds: the code came through.
  kill(host.pid(), SIGTERM);
  ASSERT_TRUE(host.waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0) << host.status();
  auto state =
      nlohmann::json::parse(readFile(home.path() + "/.hearthnest/demo-state.json"), nullptr, false);
  ASSERT_TRUE(state.is_object()) << readFile(windowLog);
  EXPECT_EQ(state.value("invite", ""), "qb2-abcdefgh12");
  EXPECT_NE(readFile(hostLog).find("] closed\n"), std::string::npos);
}

}  // namespace
}  // namespace qb::test::desktop
