// The real application under Xvfb: the quillbay program with the demo server (started a little
// late, so the loading page can be seen), driven by real keys, with a proxy trap in the
// environment: the loading page, then the server's page, an outside link handed to the recording
// handler, an invite link from a second start, a download beside an existing file, Ctrl+Q while the
// server is busy showing the close question, Escape keeping the application, and a quit that saves
// and stops the server.
#include <sys/prctl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/glib/frame_store.h"
#include "platform/glib/http.h"
#include "tests/gui/gui_support.h"

namespace qb::test::gui {
namespace {

namespace fs = std::filesystem;

// Output of a short-lived tool (run with a time limit); empty when it failed.
std::string capture(const std::vector<std::string>& argv) {
  std::vector<std::string> limited = {"timeout", "20"};
  limited.insert(limited.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& arg : limited) args.push_back(arg.data());
  args.push_back(nullptr);
  char* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    nullptr, &status, nullptr)) {
    return {};
  }
  std::string text = out ? out : "";
  g_free(out);
  return status == 0 ? text : std::string();
}

std::vector<std::string> visibleWindows() {
  std::vector<std::string> ids;
  std::istringstream lines(capture({"xdotool", "search", "--onlyvisible", "--name", "^quillbay$"}));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometryOf(const std::string& id) {
  Geometry g;
  std::string text = capture({"xdotool", "getwindowgeometry", id});
  auto position = text.find("Position: ");
  auto size = text.find("Geometry: ");
  if (position != std::string::npos)
    std::sscanf(text.c_str() + position, "Position: %d,%d", &g.x, &g.y);
  if (size != std::string::npos)
    std::sscanf(text.c_str() + size, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

// The colour of one screen pixel as "#RRGGBB".
std::string pixel(int x, int y) {
  std::string text =
      capture({"import", "-window", "root", "-crop",
               "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"});
  auto hash = text.find('#', text.find('\n'));
  return hash == std::string::npos ? std::string() : text.substr(hash, 7);
}

void keys(const std::string& window, const std::vector<std::string>& pressed) {
  ASSERT_EQ(runTool({"xdotool", "windowfocus", "--sync", window}), 0);
  for (const auto& key : pressed) ASSERT_EQ(runTool({"xdotool", "key", key}), 0);
}

class App {
 public:
  App(const std::vector<std::pair<std::string, std::string>>& environment) {
    std::vector<std::string> envp;
    for (char** entry = environ; *entry; ++entry) envp.emplace_back(*entry);
    for (const auto& [name, value] : environment) envp.push_back(name + "=" + value);
    std::vector<char*> env;
    for (auto& entry : envp) env.push_back(entry.data());
    env.push_back(nullptr);
    std::string program = QB_APP_ROOT "/bin/quillbay";
    char* argv[] = {program.data(), nullptr};
    auto dieWithParent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); };
    if (!g_spawn_async(nullptr, argv, env.data(), G_SPAWN_DO_NOT_REAP_CHILD, dieWithParent, nullptr,
                       &pid_, nullptr)) {
      return;
    }
    g_child_watch_add(
        pid_,
        [](GPid pid, gint status, gpointer data) {
          auto* self = static_cast<App*>(data);
          self->status_ = status;
          self->ended_ = true;
          g_spawn_close_pid(pid);
        },
        this);
  }
  ~App() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      pumpUntil([&] { return ended_; }, 5);
    }
  }
  bool started() const { return pid_ > 0; }
  bool ended() const { return ended_; }
  int status() const { return status_; }

 private:
  GPid pid_ = 0;
  bool ended_ = false;
  int status_ = -1;
};

TEST(QuillbayWindow, LoadsServesConfinesDownloadsAsksAndQuitsCleanly) {
  TemporaryHome home;
  std::string record = installRecordingHandler(home.path());
  PageServer trap({"trap", home.path() + "/proxy-trap.txt"});
  ASSERT_GT(trap.port(), 0);
  std::string proxy = "http://127.0.0.1:" + std::to_string(trap.port()) + "/";

  // The demo server, started 2.5 s late so that the loading page shows for a while.
  std::string resources = home.path() + "/resources";
  fs::create_directories(resources + "/python/bin");
  fs::create_symlink(QB_SYSTEM_PYTHON, resources + "/python/bin/python3");
  std::ofstream(resources + "/boot.py")
      << "import runpy, sys, time\ntime.sleep(2.5)\nsys.argv[0] = '" QB_SOURCE_DIR
         "/resources/boot.py'\nrunpy.run_path(sys.argv[0], run_name='__main__')\n";
  fs::create_directories(home.path() + "/Downloads");
  std::ofstream(home.path() + "/Downloads/notes.txt") << "mine\n";

  App app({{"QUILLBAY_RESOURCE_DIR", resources},
           {"http_proxy", proxy},
           {"HTTP_PROXY", proxy},
           {"https_proxy", proxy},
           {"HTTPS_PROXY", proxy}});
  ASSERT_TRUE(app.started());
  g_timeout_add_seconds(
      240,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "watchdog: the scenario did not finish";
        std::_Exit(1);
      },
      nullptr);

  std::vector<std::string> windows;
  ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 90));
  std::string main = windows[0];
  Geometry frame = geometryOf(main);
  ASSERT_GT(frame.width, 0);
  int sampleX = frame.x + frame.width * 3 / 4;
  int sampleY = frame.y + frame.height - 30;

  // The loading page's background, then the server's page.
  EXPECT_TRUE(pumpUntil([&] { return pixel(sampleX, sampleY) == "#F4F5F7"; }, 10))
      << pixel(sampleX, sampleY);
  EXPECT_TRUE(pumpUntil([&] { return pixel(sampleX, sampleY) == "#FFFFFF"; }, 30))
      << pixel(sampleX, sampleY);
  std::string windowLog = home.path() + "/Library/Logs/quillbay/window.log";
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(windowLog).find("\"GET /TOKEN/frame HTTP") != std::string::npos; }, 10))
      << readFile(windowLog);
  pumpFor(0.5);

  // The first link goes outside: handed to the desktop, never loaded in the window.
  keys(main, {"Tab", "Return"});
  EXPECT_TRUE(pumpUntil([&] { return readFile(record) == "https://example.com/\n"; }, 10))
      << readFile(record);

  // A second start with an invite link hands the link to this one over the session bus and
  // ends at once; the code reaches the server.
  EXPECT_EQ(runTool({QB_APP_ROOT "/bin/quillbay", "quillbay://join/qb2-AbCdEfGh12"}, 30), 0);
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(windowLog).find("invite passed on") != std::string::npos; }, 15))
      << readFile(windowLog);
  EXPECT_EQ(visibleWindows().size(), 1u);

  // The fifth focusable element saves notes.txt, which exists: the new file takes a free name.
  keys(main, {"Tab", "Tab", "Tab", "Tab", "Return"});
  std::string saved = home.path() + "/Downloads/notes 2.txt";
  EXPECT_TRUE(pumpUntil([&] { return readFile(saved) == "Notes from the quillbay demo.\n"; }, 15));
  EXPECT_EQ(readFile(home.path() + "/Downloads/notes.txt"), "mine\n");

  // The server says it is busy: Ctrl+Q shows the close question on the window.
  const std::string url = demoServerAddress(windowLog);
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(makeDemoServerBusy(url, "Save the garden?", "Garden plan"));

  keys(main, {"ctrl+q"});
  ASSERT_TRUE(pumpUntil([&] { return visibleWindows().size() == 2; }, 10));
  std::string question;
  for (const auto& id : visibleWindows()) {
    if (id != main) question = id;
  }
  if (const char* dir = std::getenv("QB_GUI_SHOT_DIR")) {
    runTool({"import", "-window", "root", std::string(dir) + "/close-question.png"});
  }
  keys(question, {"Escape"});
  EXPECT_TRUE(pumpUntil([&] { return visibleWindows().size() == 1; }, 10));
  pumpFor(1.0);
  EXPECT_FALSE(app.ended());
  EXPECT_NE(readFile(windowLog).find("keep working"), std::string::npos);

  // Asked again, "Stop and close" (the default, Return): saved, stopped, ended.
  keys(main, {"ctrl+q"});
  ASSERT_TRUE(pumpUntil([&] { return visibleWindows().size() == 2; }, 10));
  for (const auto& id : visibleWindows()) {
    if (id != main) question = id;
  }
  keys(question, {"Return"});
  ASSERT_TRUE(pumpUntil([&] { return app.ended(); }, 30));
  EXPECT_TRUE(WIFEXITED(app.status()) && WEXITSTATUS(app.status()) == 0) << app.status();
  EXPECT_NE(readFile(windowLog).find("closing: saved"), std::string::npos) << readFile(windowLog);
  EXPECT_TRUE(fs::exists(home.path() + "/.hearthnest/demo-state.json"));
  std::string hostLog = readFile(home.path() + "/.hearthnest/logs/host.log");
  EXPECT_NE(hostLog.find("] closed\n"), std::string::npos) << hostLog;
  auto savedFrame = platform::glib::loadFrame("quillbay main window");
  ASSERT_TRUE(savedFrame);
  EXPECT_EQ(savedFrame->width, frame.width);
  EXPECT_EQ(savedFrame->height, frame.height);

  // Nothing ever went through the proxy.
  EXPECT_EQ(readFile(home.path() + "/proxy-trap.txt"), "");
}

}  // namespace
}  // namespace qb::test::gui
