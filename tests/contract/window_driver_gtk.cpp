// The person and the desktop of the GTK backend, for real: the X server's close request and
// keys, buttons clicked through the accessibility tree, another start's D-Bus call, the test's
// notification service on the session bus, and the recording handler for what is opened.
#include <glib.h>

#include "tests/contract/window_driver.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::contract {
namespace {

using namespace qb::test::gui;
namespace desktop = qb::test::desktop;
using gui::gtk::GtkMainWindow;

GtkMainWindow& real(platform::Window& window) {
  return static_cast<GtkMainWindow&>(window);
}

std::string xidText(platform::Window& window) {
  return std::to_string(xidOf(GTK_WIDGET(real(window).gtkWindow())));
}

// What `xprop` says of one property of the window: the text after "= " or ": ".
std::string property(platform::Window& window, const std::string& name) {
  return outputWhileServing({"/usr/bin/xprop", "-id", xidText(window), name});
}

// Clicks the showing push button of that name; false when there is none.
bool click(const std::string& name) {
  if (desktop::findControl(desktop::windowControls(getpid()), "push button", name).is_null())
    return false;
  desktop::windowControls(getpid(), name);
  return true;
}

// The GVariant text of a list of strings.
std::string stringList(const std::vector<std::string>& items) {
  std::string text = "[";
  for (const auto& item : items) {
    g_autofree char* quoted = g_variant_print(g_variant_new_string(item.c_str()), FALSE);
    text += (text.size() > 1 ? ", " : "") + std::string(quoted);
  }
  return text + "]";
}

// A D-Bus call to the application's own name, as another start makes it; the loop keeps serving
// so the application can answer.
void callApplication(const std::string& method, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"gdbus",
                                   "call",
                                   "--session",
                                   "--dest",
                                   "org.quillbay.Host",
                                   "--object-path",
                                   "/org/quillbay/Host",
                                   "--method",
                                   "org.freedesktop.Application." + method};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(runTool(argv), 0) << method;
}

// One home for the whole program, made before anything asks GLib: GLib reads the XDG folders
// once a process, so the desktop's handlers are looked up there whatever home a case makes.
const TemporaryHome programHome;

// The recording handler, installed once where GLib looks for the desktop's programs; its record.
const std::string& recordingHandler() {
  static const std::string record = [] {
    std::string data = g_get_user_data_dir();
    const std::string suffix = "/.local/share";
    if (data.ends_with(suffix)) data.resize(data.size() - suffix.size());
    return installRecordingHandler(data);
  }();
  return record;
}

class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(bool notificationService)
      : openedBefore_(lines(readFile(recordingHandler())).size()),
        notifications_(platform::homeDirectory() + "/notifications.jsonl") {
    std::filesystem::remove(notifications_);
    if (notificationService) {
      service_ = std::make_unique<FixtureServer>("notification_server.py",
                                                 std::vector<std::string>{notifications_});
      EXPECT_EQ(service_->firstLine(), "ready");
    }
  }

  void pressCloseButton(platform::Window& window) override {
    desktop::pressCloseButton(xidText(window));
  }
  std::string titleOf(platform::Window& window) override {
    std::string text = property(window, "_NET_WM_NAME");
    auto open = text.find('"');
    auto close = text.rfind('"');
    if (open == std::string::npos || close <= open) return {};
    return text.substr(open + 1, close - open - 1);
  }
  platform::Size minSizeOf(platform::Window& window) override {
    std::string text = property(window, "WM_NORMAL_HINTS");
    platform::Size size;
    int width = 0, height = 0;
    auto at = text.find("minimum size: ");
    if (at != std::string::npos &&
        std::sscanf(text.c_str() + at, "minimum size: %d by %d", &width, &height) == 2) {
      size = {double(width), double(height)};
    }
    return size;
  }
  std::optional<platform::Color> backgroundOf(platform::Window& window) override {
    const auto place = desktop::geometryOf(xidText(window));
    // Below the menu bar, in the middle: nothing else paints there without a web view.
    std::string colour = desktop::pixel(place.x + place.width / 2, place.y + place.height / 2);
    unsigned red = 0, green = 0, blue = 0;
    if (std::sscanf(colour.c_str(), "#%2x%2x%2x", &red, &green, &blue) != 3) return std::nullopt;
    return platform::Color{std::uint8_t(red), std::uint8_t(green), std::uint8_t(blue)};
  }

  bool zoomLevelShows(platform::Window&, const std::string& text) override {
    nlohmann::json seen = accessibilityTree({"named", text});
    if (!seen.is_array()) return false;
    for (const auto& node : seen) {
      const auto& states = node["states"];
      if (states.is_array() && std::find(states.begin(), states.end(), "showing") != states.end())
        return true;
    }
    return false;
  }

  bool pressKeyOnSheet(platform::Window&, const std::string& key) override {
    GtkWidget* sheet = waitForDialog(10);
    if (!sheet) return false;
    pressKeys(sheet, {key});
    return true;
  }
  bool chooseInOpenPanel(platform::Window&, const std::optional<std::string>& path) override {
    GtkWidget* panel = waitForDialog(10);
    if (!panel || !GTK_IS_FILE_CHOOSER(panel)) return false;
    if (!path) {
      pressKeys(panel, {"Escape"});
      return true;
    }
    // The location field takes a typed path.
    pressKeys(panel, {"ctrl+l"});
    typeText(panel, *path);
    // The chooser looks the typed path up before its Open takes it.
    GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(panel), GTK_RESPONSE_ACCEPT);
    if (!open || !pumpUntil([&] { return gtk_widget_is_sensitive(open); }, 10)) return false;
    click("Open");
    return true;
  }
  bool pageAsksToPrint(platform::Window& window, const std::function<bool()>& asked) override {
    runScript(&real(window), "setTimeout(() => print(), 0)");
    return pumpUntil(asked, 15);
  }

  bool pressPageBarButton(platform::Window&, const std::string& title) override {
    return click(title);
  }
  bool pressRefusedBarButton(platform::Window&, const std::string& title) override {
    return click(title);
  }
  bool pressDownloadsBarButton(platform::Window&, const std::string& title) override {
    return click(title);
  }

  void escapeOnDownloadsBar(platform::Window& window) override {
    pressKeys(GTK_WIDGET(real(window).gtkWindow()), {"F6", "Escape"});
  }

  void openFromAnotherStart(const std::vector<std::string>& urls) override {
    callApplication("Open", {stringList(urls), "{}"});
  }
  void startAgain() override { callApplication("Activate", {"{}"}); }
  std::optional<bool> menuItemEnabled(const std::string& menu, const std::string& item) override {
    nlohmann::json seen = accessibilityTree({"menus"});
    if (!seen.is_array()) return std::nullopt;
    for (const auto& m : seen) {
      if (m.value("title", "") != menu) continue;
      for (const auto& entry : m["items"]) {
        if (entry.value("name", "") == item) return entry.value("enabled", false);
      }
    }
    return std::nullopt;
  }
  void answerNextModalAlert(const std::string& title) override {
    // The alert runs its own loop; this looks from inside it until the alert shows.
    auto* wanted = new std::string(title);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) -> gboolean {
          if (!visibleDialog()) return G_SOURCE_CONTINUE;
          click(*static_cast<std::string*>(data));
          return G_SOURCE_REMOVE;
        },
        wanted, [](gpointer data) { delete static_cast<std::string*>(data); });
  }

  void setDownloadFolder(const std::string& folder) override { setDesktopDownloadFolder(folder); }

  std::vector<std::string> opened() override {
    std::vector<std::string> all;
    const auto record = lines(readFile(recordingHandler()));
    for (size_t i = openedBefore_; i < record.size(); ++i) {
      const std::string& line = record[i];
      g_autofree char* path = g_filename_from_uri(line.c_str(), nullptr, nullptr);
      all.push_back(path ? path : line);
    }
    return all;
  }

  std::vector<std::string> notificationsShowing() override {
    std::vector<std::string> titles;
    for (const auto& [id, entry] : showing()) titles.push_back(entry.value("summary", ""));
    // The service records a call before it answers it: once this has been heard, so have they.
    heardTheService();
    return titles;
  }
  bool activateNotification(const std::string& title, const std::string& button) override {
    for (const auto& [id, entry] : showing()) {
      if (entry.value("summary", "") != title) continue;
      // The service's actions come in pairs: the key, then the label.
      std::string key = button.empty() ? "default" : "";
      const auto& actions = entry["actions"];
      for (size_t i = 0; key.empty() && i + 1 < actions.size(); i += 2) {
        if (actions[i + 1] == button) key = actions[i].get<std::string>();
      }
      if (key.empty()) return false;
      // A desktop's service takes an activated notification away, as GLib expects.
      activatedAfter_.emplace_back(id, recordOf(notifications_).size());
      return runTool({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                      "--object-path", "/org/freedesktop/Notifications", "--method",
                      "org.quillbay.TestNotifications.Invoke", std::to_string(id), key}) == 0;
    }
    return false;
  }

 private:
  // Returns once the application has taken every answer the notification service gave so far:
  // the service answers in order, and the answers reach the loop in order, so the answer to a
  // ping sent now comes after them. (GLib replaces a notification under its id only once it has
  // the id the service answered.)
  void heardTheService() {
    // The process's one session bus connection, the application's too.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus || !service_) return;
    auto answered = std::make_shared<bool>(false);
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
          g_autoptr(GVariant) reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          **flag = true;
        },
        new std::shared_ptr<bool>(answered));
    pumpUntil([&] { return *answered; }, 5);
  }

  // The notifications the service shows now, by its id, in the order first shown; an activated
  // one until it is shown again.
  std::vector<std::pair<unsigned, nlohmann::json>> showing() {
    std::vector<std::pair<unsigned, nlohmann::json>> shown;
    const auto record = recordOf(notifications_);
    for (size_t i = 0; i <= record.size(); ++i) {
      for (const auto& [activated, at] : activatedAfter_) {
        if (at == i) std::erase_if(shown, [&](auto& s) { return s.first == activated; });
      }
      if (i == record.size()) break;
      const auto& entry = record[i];
      const unsigned id = entry.value("id", 0u);
      auto same = std::find_if(shown.begin(), shown.end(), [&](auto& s) { return s.first == id; });
      if (entry.value("call", "") == "CloseNotification") {
        if (same != shown.end()) shown.erase(same);
      } else if (same != shown.end()) {
        same->second = entry;
      } else {
        shown.emplace_back(id, entry);
      }
    }
    return shown;
  }

  size_t openedBefore_;
  // Each notification activated, and how many entries the service's record had then.
  std::vector<std::pair<unsigned, size_t>> activatedAfter_;
  std::string notifications_;
  std::unique_ptr<FixtureServer> service_;
};

}  // namespace

std::unique_ptr<Desktop> Desktop::make(platform::Platform&, bool notificationService) {
  return std::make_unique<GtkDesktop>(notificationService);
}

}  // namespace qb::test::contract
