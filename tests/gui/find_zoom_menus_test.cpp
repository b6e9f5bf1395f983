// Find and zoom through the menus in a real window under Xvfb, with the controller deciding, and
// what a screen reader finds there, through the accessibility tree: the loading page's name and
// busy state, the Edit menu's find items and the View menu's zoom items by name, "Find…" on a
// page that takes Ctrl+F for itself, more matches than the bar counts, the count as the entry's
// description, Zoom In to 125 % (the page's innerWidth) and its overlay, the zoom items disabled
// at the ends, and a bar above the page as an alert.
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "app/menu_bar.h"
#include "host/qb_delegate.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

// The menus' items as the tree shows them: {title: [[name, enabled]...]}, in order.
std::vector<std::pair<std::string, std::vector<std::pair<std::string, bool>>>> menusSeen() {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, bool>>>> menus;
  nlohmann::json seen = accessibilityTree({"menus"});
  if (!seen.is_array()) return menus;
  for (const auto& menu : seen) {
    std::vector<std::pair<std::string, bool>> items;
    for (const auto& item : menu["items"]) {
      items.emplace_back(item["name"].get<std::string>(), item["enabled"].get<bool>());
    }
    menus.emplace_back(menu["title"].get<std::string>(), std::move(items));
  }
  return menus;
}

bool itemEnabled(const std::string& menu, const std::string& name) {
  for (const auto& [title, items] : menusSeen()) {
    for (const auto& [item, enabled] : items) {
      if (title == menu && item == name) return enabled;
    }
  }
  ADD_FAILURE() << menu << " > " << name << " not found";
  return false;
}

void activate(const std::string& menu, const std::string& item) {
  nlohmann::json done = accessibilityTree({"activate", menu, item});
  ASSERT_TRUE(done.is_object() && done.value("activated", false)) << menu << " > " << item;
}

bool hasState(const nlohmann::json& states, const std::string& state) {
  return states.is_array() && std::find(states.begin(), states.end(), state) != states.end();
}

TEST(FindZoomMenus, TheMenusFindAndZoomWhateverThePageDoesAndAScreenReaderHearsThem) {
  TemporaryHome home;
  installRecordingHandler(home.path());
  // The server says its address once the loading page has been looked at.
  std::string resources = confinementResources(home.path(), false);
  const std::string gate = home.path() + "/address-gate";
  // The accessibility bus, before GTK starts (its bridge connects while GTK starts).
  ASSERT_EQ(runTool({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                     "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"}),
            0);

  auto platform = gtk::createGtkPlatform({"quillbay"});
  ASSERT_TRUE(platform);
  platform->setMainMenu(app::makeMenuBar());
  auto controller = QBDelegate::create(*platform, controllerSettings(resources));
  platform->setDelegate(controller);
  Watchdog watchdog(280);

  playScenario(*platform, [&] {
    auto window = [&] { return static_cast<gtk::GtkMainWindow*>(controller->window()); };
    ASSERT_TRUE(pumpUntil([&] { return window() && window()->webView(); }, 30));
    GtkWidget* gtkWindow = GTK_WIDGET(window()->gtkWindow());

    // ---- the loading page: a named document, busy ----
    nlohmann::json document;
    EXPECT_TRUE(pumpUntil(
        [&] {
          document = accessibilityTree({"document"});
          return document.is_object() && document.value("name", "") == "quillbay is starting";
        },
        20))
        << document.dump();
    ASSERT_TRUE(document.is_object() && !document["children"].empty()) << document.dump();
    EXPECT_TRUE(hasState(document["children"][0], "busy")) << document.dump();
    std::ofstream(gate) << "go\n";
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window()) == "/tok/"; }, 60));
    // The server's page in its place: not busy.
    EXPECT_TRUE(pumpUntil(
        [&] {
          document = accessibilityTree({"document"});
          return document.is_object() && document.value("name", "") == "/tok/";
        },
        20))
        << document.dump();
    for (const auto& child : document.value("children", nlohmann::json::array())) {
      EXPECT_FALSE(hasState(child, "busy")) << document.dump();
    }

    // ---- the menus ----
    auto menus = menusSeen();
    std::vector<std::string> titles;
    for (const auto& [title, items] : menus) titles.push_back(title);
    EXPECT_EQ(titles, (std::vector<std::string>{"quillbay", "Edit", "View", "Window"}));
    ASSERT_EQ(menus.size(), 4u);
    std::vector<std::pair<std::string, bool>> edit(menus[1].second.end() - 4,
                                                   menus[1].second.end());
    EXPECT_EQ(edit, (std::vector<std::pair<std::string, bool>>{{"Select All", true},
                                                               {"Find\u2026", true},
                                                               {"Find Next", true},
                                                               {"Find Previous", true}}));
    EXPECT_EQ(menus[2].second, (std::vector<std::pair<std::string, bool>>{
                                   {"Actual Size", true}, {"Zoom In", true}, {"Zoom Out", true}}));

    // ---- find: the menu item, whatever the page does with Ctrl+F ----
    runScript(window(),
              "document.body.innerHTML = '<p id=\"apples\">' + 'apple '.repeat(1001) + '</p>';"
              "window.seen = 0; addEventListener('keydown', e => {"
              "  if (e.ctrlKey && e.key === 'f') { seen++; e.preventDefault(); } }, true);"
              "document.title = 'ready';");
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window()) == "ready"; }, 10));
    pressKeys(gtkWindow, {"ctrl+f"});
    ASSERT_TRUE(pumpUntil([&] { return evaluate(window(), "String(seen)") == "1"; }, 10));
    pumpFor(0.7);  // shows that the key did not open the bar: the page took it
    EXPECT_FALSE(window()->findBar()->isOpen());
    activate("Edit", "Find\u2026");
    ASSERT_TRUE(pumpUntil([&] { return window()->findBar()->isOpen(); }, 10));
    typeText(gtkWindow, "apple");
    nlohmann::json bar;
    EXPECT_TRUE(pumpUntil(
        [&] {
          bar = accessibilityTree({"find-bar"});
          return bar.is_object() && bar["entry"].is_object() &&
                 bar["entry"].value("description", "") == "More than 1000 matches";
        },
        15))
        << bar.dump();
    if (bar.is_object() && bar["entry"].is_object()) {
      EXPECT_EQ(bar["labels"], nlohmann::json::array({"More than 1000 matches"})) << bar.dump();
      EXPECT_EQ(bar["entry"]["describedBy"], nlohmann::json::array({"More than 1000 matches"}))
          << bar.dump();
    }
    pressKeys(gtkWindow, {"Escape"});
    ASSERT_TRUE(pumpUntil([&] { return !window()->findBar()->isOpen(); }, 10));
    // Find Next with the bar closed opens it with its last text.
    activate("Edit", "Find Next");
    ASSERT_TRUE(pumpUntil([&] { return window()->findBar()->isOpen(); }, 10));
    bar = accessibilityTree({"find-bar"});
    EXPECT_EQ(bar["entry"].value("text", ""), "apple") << bar.dump();
    window()->findBar()->close();

    // ---- zoom: the menu items, the overlay, the ends ----
    auto innerWidth = [&] { return std::atof(evaluate(window(), "String(innerWidth)").c_str()); };
    const double width = innerWidth();
    ASSERT_GT(width, 0);
    activate("View", "Zoom In");
    activate("View", "Zoom In");
    EXPECT_TRUE(pumpUntil([&] { return controller->pageZoom() == 1.25; }, 10));
    EXPECT_TRUE(pumpUntil([&] { return std::abs(innerWidth() - width / 1.25) <= 1; }, 10))
        << innerWidth() << " of " << width;
    nlohmann::json overlay = accessibilityTree({"named", "Zoom 125 %"});
    ASSERT_TRUE(overlay.is_array() && overlay.size() == 1) << overlay.dump();
    EXPECT_EQ(overlay[0].value("role", ""), "label");
    EXPECT_TRUE(hasState(overlay[0]["states"], "showing")) << overlay.dump();
    // It goes by itself.
    EXPECT_TRUE(pumpUntil([&] { return window()->zoomLevelOverlay() == nullptr; }, 5));
    while (controller->pageZoom() < 3.0) controller->changePageZoom(platform::PageZoomChange::In);
    EXPECT_FALSE(itemEnabled("View", "Zoom In"));
    EXPECT_TRUE(itemEnabled("View", "Zoom Out"));
    EXPECT_TRUE(itemEnabled("View", "Actual Size"));
    activate("View", "Actual Size");
    EXPECT_TRUE(pumpUntil([&] { return controller->pageZoom() == 1.0; }, 10));
    EXPECT_TRUE(pumpUntil([&] { return innerWidth() == width; }, 10));
    while (controller->pageZoom() > 0.3) controller->changePageZoom(platform::PageZoomChange::Out);
    EXPECT_TRUE(itemEnabled("View", "Zoom In"));
    EXPECT_FALSE(itemEnabled("View", "Zoom Out"));
    controller->changePageZoom(platform::PageZoomChange::ActualSize);

    // ---- a bar above the page is an alert, named by its sentence ----
    window()->showPageBar({"quillbay's page isn't responding.", {{"Wait", "\x1b"}}}, [](size_t) {});
    nlohmann::json alert = accessibilityTree({"named", "quillbay's page isn't responding."});
    ASSERT_TRUE(alert.is_array() && !alert.empty()) << alert.dump();
    EXPECT_EQ(alert[0].value("role", ""), "alert") << alert.dump();
    window()->hidePageBar();
  });
}

}  // namespace
}  // namespace qb::test::gui
