// The page's developer tools on the real program, seen from outside: with QUILLBAY_INSPECTOR=1 the
// page's context menu (read through the accessibility tree) holds "Inspect Element", and
// Ctrl+Shift+I and F12 show WebKit's inspector, attached below the page (the page's own height
// shrinks), only when the page leaves the key alone; the host log says so once, and neither the
// server nor what the desktop opens for an outside link gets the variable. Without it, neither the
// item nor the keys do anything of the host's.
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

// An editable field focused (so its context menu has items of its own either way); every key
// reported to the server; the first Ctrl+Shift+I and the first F12 prevented; the page's height
// reported every 0.3 s.
constexpr const char* kPage =
    "<!DOCTYPE html><html><head><title>fixture page</title></head><body>"
    "<input id=field value='some text' autofocus> <a href='https://example.invalid/docs'>docs</a>"
    "<script>"
    "const presses = {};"
    "addEventListener('keydown', e => {"
    " const n = presses[e.key] = (presses[e.key] || 0) + 1;"
    " fetch('key?' + encodeURIComponent(e.key) + '-' + n);"
    " if (n === 1 && (e.key === 'I' || e.key === 'F12')) e.preventDefault();"
    "}, true);"
    "setInterval(() => fetch('height?' + innerHeight), 300);"
    "</script></body></html>";

std::vector<std::string> contextMenuItems(int pid) {
  auto seen = nlohmann::json::parse(
      gui::outputWhileServing(
          {QB_SYSTEM_PYTHON, QB_FIXTURES_DIR "/atspi_window.py", std::to_string(pid), "popup"}, 30),
      nullptr, false);
  std::vector<std::string> names;
  if (seen.is_array()) {
    for (const auto& name : seen) names.push_back(name.get<std::string>());
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += "'" + name + "' ";
  return text;
}

bool recorded(const std::string& record, const std::string& target) {
  for (const auto& entry : recordOf(record)) {
    if (entry.value("target", "").ends_with(target)) return true;
  }
  return false;
}

// The page's height as it last reported it; 0 before any report.
int lastHeight(const std::string& record) {
  int height = 0;
  for (const auto& entry : recordOf(record)) {
    const std::string target = entry.value("target", "");
    if (auto at = target.find("/height?"); at != std::string::npos)
      height = std::atoi(target.c_str() + at + 8);
  }
  return height;
}

struct Row {
  bool inspector;    // QUILLBAY_INSPECTOR=1
  const char* key;   // as xdotool names it
  const char* name;  // the page's KeyboardEvent.key for it
};

TEST(DeveloperTools, OnlyOnRequestAndOnlyWhenThePageLeavesTheKeyAlone) {
  // The accessibility bus, before the program starts (its bridge connects while GTK starts).
  ASSERT_EQ(gui::runTool({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                          "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"}),
            0);
  Watchdog watchdog(280);
  const Row rows[] = {
      {true, "ctrl+shift+i", "I"},
      {true, "F12", "F12"},
      {false, "ctrl+shift+i", "I"},
      {false, "F12", "F12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + (row.inspector ? " with the inspector" : " without"));
    TemporaryHome home;
    const std::string record = home.path() + "/record.jsonl";
    const std::string opened = gui::installRecordingHandler(home.path());
    Host host(kProgram, {},
              Environment{{"QUILLBAY_RESOURCE_DIR", recordingResources(home.path())},
                          {"QB_CONTROL_RECORD", record},
                          {"QB_CONTROL_PAGES", nlohmann::json::array({kPage}).dump()},
                          {"QUILLBAY_INSPECTOR",
                           row.inspector ? std::optional<std::string>("1") : std::nullopt}});
    ASSERT_GT(host.pid(), 0);
    std::vector<std::string> windows;
    ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 60))
        << readFile(hostLogFile());
    const std::string window = windows[0];
    ASSERT_TRUE(pumpUntil([&] { return lastHeight(record) > 0; }, 30)) << readFile(hostLogFile());
    const int height = lastHeight(record);
    std::vector<int> everything = descendants(host.pid());
    everything.push_back(host.pid());
    const int program = hostProcessOf(host.pid());
    ASSERT_GT(program, 0);
    const int server = serverOf(host.pid());
    ASSERT_GT(server, 0);
    EXPECT_EQ(variableOf(server, "QUILLBAY_INSPECTOR"), "(not set)");

    // The field's context menu, from the keyboard.
    keys(window, {"shift+F10"});
    std::vector<std::string> items;
    ASSERT_TRUE(pumpUntil([&] { return !(items = contextMenuItems(program)).empty(); }, 30));
    const bool inspectItem =
        std::find(items.begin(), items.end(), "Inspect Element") != items.end();
    EXPECT_EQ(inspectItem, row.inspector) << joined(items);
    keys(window, {"Escape"});
    ASSERT_TRUE(pumpUntil([&] { return contextMenuItems(program).empty(); }, 30));

    // An outside link, handed to the desktop: without the window program's own variables.
    keys(window, {"Tab", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return readFile(opened) == "https://example.invalid/docs\n"; }, 30))
        << readFile(opened);
    EXPECT_EQ(readFile(home.path() + "/opened-inspection-variables.txt"),
              "(not set) (not set) (not set)\n");

    // Prevented by the page: nothing of the host's.
    keys(window, {row.key});
    ASSERT_TRUE(
        pumpUntil([&] { return recorded(record, "key?" + std::string(row.name) + "-1"); }, 15));
    pumpFor(1.0);  // shows that no inspector takes the page's room
    EXPECT_EQ(lastHeight(record), height);
    // Left alone: the inspector, attached below the page, when it is on.
    keys(window, {row.key});
    ASSERT_TRUE(
        pumpUntil([&] { return recorded(record, "key?" + std::string(row.name) + "-2"); }, 15));
    if (row.inspector) {
      EXPECT_TRUE(pumpUntil([&] { return lastHeight(record) < height - 100; }, 30))
          << lastHeight(record) << " of " << height;
    } else {
      pumpFor(1.0);  // shows that nothing takes the page's room
      EXPECT_EQ(lastHeight(record), height);
    }

    keys(window, {"ctrl+q"});
    ASSERT_TRUE(host.waitForEnd(30));
    EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0) << host.status();
    EXPECT_EQ(stillRunning(everything), "");
    EXPECT_EQ(countOf(readFile(hostLogFile()), "developer tools are on"), row.inspector ? 1 : 0)
        << readFile(hostLogFile());
  }
}

}  // namespace
}  // namespace qb::test::desktop
