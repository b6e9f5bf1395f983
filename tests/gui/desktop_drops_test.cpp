// Files dropped on the server's page, on the real program with its page sandboxed: a GTK drag
// source of the test's own drags real files (a text file with a name to escape, a 5 MB one of
// random bytes, a folder) onto a drop zone of a fixture page, whose drop handler reads them
// whole; the same drag onto an <input type=file> fills the input, as the engine does it; a link
// stays the engine's drop; an inner frame of the server's origin gets files, another origin's
// none.
#include <random>
#include <regex>

#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

// A document's drop zones (class "zone") take every drag; it reports to the fixture server (POST
// "dropped", in the record) each dragenter, each change of the element a dragover is on, each
// drop on a zone with every file read whole (name, size, type, SHA-256, whether the event is
// trusted), and a file input's change, each with the document's `frame` name.
std::string zoneScript(const std::string& frame) {
  return "const frame = " + gui::jsString(frame) + ";" + R"js(
const report = (what) => fetch('dropped', {method: 'POST', body: JSON.stringify({frame, ...what})});
const hex = (buffer) => [...new Uint8Array(buffer)].map(b => b.toString(16).padStart(2, '0')).join('');
let over = null;
document.addEventListener('dragenter', e => report({event: 'dragenter', id: e.target.id,
                                                    files: e.dataTransfer.files.length}));
document.addEventListener('dragover', e => {
  if (e.target.id !== over) report({event: 'over', id: over = e.target.id});
});
for (const zone of document.querySelectorAll('.zone')) {
  zone.addEventListener('dragenter', e => e.preventDefault());
  zone.addEventListener('dragover', e => e.preventDefault());
  zone.addEventListener('drop', async e => {
    e.preventDefault();
    const files = [];
    for (const file of e.dataTransfer.files) {
      const bytes = await file.arrayBuffer();
      files.push({name: file.name, size: file.size, type: file.type, read: bytes.byteLength,
                  sha256: hex(await crypto.subtle.digest('SHA-256', bytes))});
    }
    report({event: 'drop', trusted: e.isTrusted, target: e.target.id, files,
            link: e.dataTransfer.getData('text/uri-list').trim()});
  });
}
for (const input of document.querySelectorAll('input[type=file]')) {
  input.addEventListener('change', () => report({event: 'input',
    files: [...input.files].map(f => ({name: f.name, size: f.size}))}));
}
)js";
}

// Asks for "here?ADDRESS" as the fixture's own pages do.
const char* kReportAddress =
    "setInterval(() => fetch('here?' + encodeURIComponent(location.href)), 300);";

// A drop zone above a file input.
std::string dropPage() {
  return R"html(<!DOCTYPE html><html><head><title>drops</title>
<style>body { margin: 0 } #zone { position: fixed; left: 0; top: 0; width: 100%; height: 55% }
#pick { position: fixed; left: 0; top: 70%; width: 100%; height: 30% }</style></head><body>
<div id=zone class=zone>drop here</div><input id=pick type=file multiple><script>)html" +
         zoneScript("main") + kReportAddress + "</script></body></html>";
}

// Two inner frames side by side, each a drop zone: on the left one of the server's origin (made
// from text), on the right one of another (the same server under another host name, which
// serves the second page).
std::string framesPage() {
  const std::string inner =
      "<!DOCTYPE html><body style='margin:0'><div id=inner-zone class=zone "
      "style='position:fixed;inset:0'>inner</div><script>" +
      zoneScript("inner") + "</script></body>";
  return R"html(<!DOCTYPE html><html><head><title>frames</title>
<style>body { margin: 0 } iframe { position: fixed; top: 0; width: 50%; height: 80%; border: 0 }
</style></head><body><script>
const inner = document.createElement('iframe');
inner.style.left = '0';
inner.srcdoc = )html" +
         std::regex_replace(gui::jsString(inner), std::regex("</"), "<\\/") + R"html(;
document.body.appendChild(inner);
const outside = document.createElement('iframe');
outside.style.left = '50%';
outside.src = 'http://localhost:' + location.port + location.pathname;
document.body.appendChild(outside);
)html" + kReportAddress +
         "</script></body></html>";
}

std::string outsidePage() {
  return "<!DOCTYPE html><body style='margin:0'><div id=outside-zone class=zone "
         "style='position:fixed;inset:0'>outside</div><script>" +
         zoneScript("outside") + "</script></body>";
}

std::string sha256Of(const std::string& bytes) {
  gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text = digest;
  g_free(digest);
  return text;
}

std::string uriOf(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

class DesktopDrops : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    gui::installRecordingHandler(home_.path());
    const std::string files = home_.path() + "/Documents";
    fs::create_directories(files + "/a folder");
    text_ = files + "/notes #1 \xC3\xA9t\xC3\xA9.txt";
    std::ofstream(text_) << "first file\n";
    std::mt19937 random(35);
    big_.resize(5 * 1000 * 1000);
    for (char& byte : big_) byte = static_cast<char>(random());
    bigPath_ = files + "/big.bin";
    std::ofstream(bigPath_, std::ios::binary) << big_;
    uris_ = {uriOf(text_), uriOf(files + "/a folder"), uriOf(bigPath_)};
  }

  // The program with the fixture serving `pages` at its base address, one per request.
  void start(const std::vector<std::string>& pages) {
    run_.start(home_.path(), "idle", "", {{"QB_CONTROL_PAGES", nlohmann::json(pages).dump()}});
  }

  // What the page reported, in order.
  std::vector<nlohmann::json> reports() const {
    std::vector<nlohmann::json> found;
    for (const auto& entry : recordOf(run_.record)) {
      if (entry.value("method", "") != "POST" || !entry.value("target", "").ends_with("/dropped"))
        continue;
      auto report = nlohmann::json::parse(entry.value("body", ""), nullptr, false);
      if (report.is_object()) found.push_back(report);
    }
    return found;
  }
  std::vector<nlohmann::json> reportsOf(const std::string& event) const {
    std::vector<nlohmann::json> found;
    for (const auto& report : reports()) {
      if (report.value("event", "") == event) found.push_back(report);
    }
    return found;
  }
  bool reportedEntering(const std::string& id) const {
    auto entered = reportsOf("dragenter");
    return !entered.empty() && entered.back().value("id", "") == id;
  }
  bool reportedOver(const std::string& id) const {
    auto over = reportsOf("over");
    return !over.empty() && over.back().value("id", "") == id;
  }

  // Drags the source's files to the point at `across` and `down` of the main window (by way of
  // `via`), until the page says a dragover is on `element` (dragFromSource). The button is still
  // down.
  void dragTo(FixtureServer& source, double across, double down, const std::string& element,
              std::optional<std::pair<double, double>> via = std::nullopt) {
    const Geometry window = geometryOf(run_.window);
    auto at = [&](std::pair<double, double> fraction) {
      return ScreenPoint{window.x + static_cast<int>(window.width * fraction.first),
                         window.y + static_cast<int>(window.height * fraction.second)};
    };
    std::optional<ScreenPoint> by;
    if (via) by = at(*via);
    const size_t entered = reportsOf("dragenter").size();
    dragFromSource(
        source, at({across, down}), by, [&] { return reportsOf("dragenter").size() > entered; },
        [&] { return reportedEntering(element); }, [&] { return reportedOver(element); });
  }

  void TearDown() override {
    // A test that failed during its drag leaves no button down for the next.
    runTool({"xdotool", "mouseup", "1"});
  }

  void release(FixtureServer& source) { releaseDrag(source); }

  void quit() {
    keys(run_.window, {"ctrl+q"});
    ASSERT_TRUE(run_.host->waitForEnd(30));
    EXPECT_TRUE(WIFEXITED(run_.host->status()) && WEXITSTATUS(run_.host->status()) == 0);
    EXPECT_EQ(stillRunning(run_.everything), "");
  }

  TemporaryHome home_;
  PageProgram run_;
  Watchdog watchdog_{150};
  std::string text_;
  std::string bigPath_;
  std::string big_;
  std::vector<std::string> uris_;
};

TEST_F(DesktopDrops, TheDropZoneReadsBothFilesWholeAndTheFolderIsLeftOut) {
  start({dropPage()});
  if (HasFatalFailure()) return;
  FixtureServer source("drag_source.py", uris_);
  dragTo(source, 0.5, 0.3, "zone");
  if (HasFatalFailure()) return;
  // The engine's own events come without files.
  ASSERT_FALSE(reportsOf("dragenter").empty());
  EXPECT_EQ(reportsOf("dragenter").front().value("files", -1), 0);
  EXPECT_EQ(reportsOf("dragenter").front().value("id", ""), "zone");
  release(source);
  ASSERT_TRUE(pumpUntil([&] { return !reportsOf("drop").empty(); }, 30)) << readFile(hostLogFile());
  const auto drops = reportsOf("drop");
  ASSERT_EQ(drops.size(), 1u) << drops.back().dump();
  const nlohmann::json& drop = drops.front();
  EXPECT_EQ(drop.value("target", ""), "zone");
  EXPECT_FALSE(drop.value("trusted", true));
  ASSERT_EQ(drop["files"].size(), 2u) << drop.dump();
  const nlohmann::json& text = drop["files"][0];
  EXPECT_EQ(text.value("name", ""), "notes #1 \xC3\xA9t\xC3\xA9.txt");
  EXPECT_EQ(text.value("type", ""), "text/plain");
  EXPECT_EQ(text.value("size", 0), 11);
  EXPECT_EQ(text.value("sha256", ""), sha256Of("first file\n"));
  const nlohmann::json& big = drop["files"][1];
  EXPECT_EQ(big.value("name", ""), "big.bin");
  EXPECT_EQ(big.value("size", 0), 5000000);
  EXPECT_EQ(big.value("read", 0), 5000000);
  EXPECT_EQ(big.value("sha256", ""), sha256Of(big_));
  // Read by the window: the page ran sandboxed, with no way to the person's files.
  EXPECT_EQ(countOf(readFile(hostLogFile()), "without a sandbox"), 0) << readFile(hostLogFile());
  quit();
}

TEST_F(DesktopDrops, ADropOnAFileInputStillFillsIt) {
  start({dropPage()});
  if (HasFatalFailure()) return;
  FixtureServer source("drag_source.py", {uriOf(text_), uriOf(bigPath_)});
  // In through the drop zone, as a hand would come from above.
  dragTo(source, 0.5, 0.85, "pick", std::pair(0.5, 0.3));
  if (HasFatalFailure()) return;
  release(source);
  ASSERT_TRUE(pumpUntil([&] { return !reportsOf("input").empty(); }, 30))
      << readFile(hostLogFile());
  const nlohmann::json files = reportsOf("input").front()["files"];
  ASSERT_EQ(files.size(), 2u) << files.dump();
  EXPECT_EQ(files[0].value("name", ""), "notes #1 \xC3\xA9t\xC3\xA9.txt");
  EXPECT_EQ(files[1].value("size", 0), 5000000);
  EXPECT_TRUE(reportsOf("drop").empty());
  quit();
}

TEST_F(DesktopDrops, ALinkDropStaysTheEngines) {
  start({dropPage()});
  if (HasFatalFailure()) return;
  FixtureServer source("drag_source.py", {"https://outside.invalid/notes.txt"});
  dragTo(source, 0.5, 0.3, "zone");
  if (HasFatalFailure()) return;
  release(source);
  ASSERT_TRUE(pumpUntil([&] { return !reportsOf("drop").empty(); }, 30)) << readFile(hostLogFile());
  const nlohmann::json drop = reportsOf("drop").front();
  EXPECT_TRUE(drop.value("trusted", false));
  EXPECT_EQ(drop["files"].size(), 0u) << drop.dump();
  EXPECT_EQ(drop.value("link", ""), "https://outside.invalid/notes.txt");
  quit();
}

TEST_F(DesktopDrops, AnInnerFrameOfTheServersOriginGetsTheFilesAnotherOriginsGetsNone) {
  start({framesPage(), outsidePage()});
  if (HasFatalFailure()) return;
  FixtureServer source("drag_source.py", {uriOf(text_)});
  dragTo(source, 0.25, 0.4, "inner-zone");
  if (HasFatalFailure()) return;
  release(source);
  ASSERT_TRUE(pumpUntil([&] { return !reportsOf("drop").empty(); }, 30)) << readFile(hostLogFile());
  nlohmann::json drop = reportsOf("drop").front();
  EXPECT_EQ(drop.value("frame", ""), "inner");
  EXPECT_EQ(drop.value("target", ""), "inner-zone");
  ASSERT_EQ(drop["files"].size(), 1u) << drop.dump();
  EXPECT_EQ(drop["files"][0].value("sha256", ""), sha256Of("first file\n"));

  // Another origin's frame gets the engine's drop, which holds no files.
  dragTo(source, 0.75, 0.4, "outside-zone");
  if (HasFatalFailure()) return;
  release(source);
  ASSERT_TRUE(pumpUntil([&] { return reportsOf("drop").size() > 1; }, 30))
      << readFile(hostLogFile());
  drop = reportsOf("drop").back();
  EXPECT_EQ(drop.value("frame", ""), "outside");
  EXPECT_TRUE(drop.value("trusted", false));
  EXPECT_EQ(drop["files"].size(), 0u) << drop.dump();
  quit();
}

}  // namespace
}  // namespace qb::test::desktop
