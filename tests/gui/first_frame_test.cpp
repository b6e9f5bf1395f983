// The first impression on a real X display: from the moment the main window maps until the
// loading page has painted, a point of the window shows the page's background in every frame,
// light and dark: never the screen behind it, the toolkit's own colour or the engine's white; and
// from the loading page to the server's page, nothing in between. Also the appearance those
// colours are chosen by, and their following a change of it.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tests/gui/desktop_support.h"
#include "tests/support/x_pixels.h"
#include "window/main_window.h"

#include <X11/Xutil.h>

namespace qb::test::desktop {
namespace {

// The root window's colour: no page or theme colour, so a window that lets the screen behind it
// show through is seen.
constexpr unsigned long kMarker = 0xff00ff;
// The loading page's text colours (its `color` in each appearance): the page has painted once
// some of its text shows, in whole-coverage pixels of the glyphs.
constexpr unsigned long kLightText = 0x15181e;
constexpr unsigned long kDarkText = 0xeef0f4;

unsigned long pixelValue(const platform::Color& color) {
  return (unsigned long)color.red << 16 | (unsigned long)color.green << 8 | color.blue;
}

class XDisplay {
 public:
  XDisplay() : display_(XOpenDisplay(nullptr)) {}
  ~XDisplay() {
    if (display_) XCloseDisplay(display_);
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  Display* get() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }

  // The screen's colour at one point, as 0xRRGGBB.
  unsigned long pixelAt(int x, int y) const { return test::pixelAt(display_, x, y); }

  // How many pixels of the area are within `tolerance` of `colour` on every channel.
  int countNear(int x, int y, int width, int height, unsigned long colour, int tolerance) const {
    return test::countNear(display_, x, y, width, height, colour, tolerance);
  }

  // Where `window` is on the screen and its size.
  struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
  };
  Frame frameOf(::Window window) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return {};
    Frame frame{0, 0, attributes.width, attributes.height};
    ::Window child = 0;
    XTranslateCoordinates(display_, window, root(), 0, 0, &frame.left, &frame.top, &child);
    return frame;
  }

 private:
  Display* display_;
};

// The first window titled "quillbay" that maps from now on, or 0 if none has within `seconds`.
::Window waitForMainWindowMap(const XDisplay& x, const Host& host, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline && !host.ended()) {
    while (XPending(x.get())) {
      XEvent event;
      XNextEvent(x.get(), &event);
      if (event.type != MapNotify) continue;
      char* name = nullptr;
      bool ours = XFetchName(x.get(), event.xmap.window, &name) && name &&
                  std::string(name) == kWindowTitle;
      if (name) XFree(name);
      if (ours) return event.xmap.window;
    }
    // Wakes for the next X event; the loop serves the program's end meanwhile.
    pollfd events{ConnectionNumber(x.get()), POLLIN, 0};
    poll(&events, 1, 10);
    g_main_context_iteration(nullptr, FALSE);
  }
  return 0;
}

std::string hex(unsigned long value) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06lx", value);
  return text;
}

// Starts the program in `appearance` with a fresh home and watches its window from its map until
// 300 ms after the loading page has painted.
void expectOnlyThePagesBackground(const Environment& appearance, const platform::Color& page,
                                  unsigned long text) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  Watchdog watchdog(120);
  const unsigned long background = pixelValue(page);
  XDisplay x;
  ASSERT_NE(x.get(), nullptr);
  XSetWindowBackground(x.get(), x.root(), kMarker);
  XClearWindow(x.get(), x.root());
  XSelectInput(x.get(), x.root(), SubstructureNotifyMask);
  XSync(x.get(), False);
  ASSERT_EQ(x.pixelAt(5, 5), kMarker);

  Environment changes = appearance;
  changes.emplace_back("QUILLBAY_RESOURCE_DIR", stalledResources(home.path()));
  Host host(kProgram, {}, changes);
  ASSERT_GT(host.pid(), 0);
  ::Window window = waitForMainWindowMap(x, host, 30);
  ASSERT_NE(window, 0ul) << "no window mapped; ended " << host.ended() << "\n"
                         << readFile(hostLogFile());
  auto mapped = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mapped).count();
  };

  const auto [left, top, width, height] = x.frameOf(window);
  ASSERT_GT(width, 0);
  const int probeX = left + width * 3 / 4, probeY = top + height - 30;
  // Around the middle of the page, where its text and dots are.
  const int textX = left + width / 2 - 150, textY = top + height / 2 - 30;

  struct Change {
    double at;
    unsigned long colour;
  };
  std::vector<Change> seen;
  double painted = -1, longestGap = 0, last = 0;
  int samples = 0, lateReadings = 0;
  for (;;) {
    double now = since();
    if (now - last > 0.002) ++lateReadings;
    longestGap = std::max(longestGap, now - last);
    last = now;
    unsigned long colour = x.pixelAt(probeX, probeY);
    ++samples;
    if (seen.empty() || seen.back().colour != colour) seen.push_back({now, colour});
    // The text area costs more to read than a pixel: every fourth round keeps the point's
    // reading within 2 ms of the last.
    if (painted < 0 && samples % 4 == 0 && x.countNear(textX, textY, 300, 80, text, 24) >= 10) {
      painted = now;
    }
    if (painted >= 0 && now - painted >= 0.3) break;
    if (now > 20) break;
    // The sampling period; the point is read again at once after it.
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }

  std::string changesText;
  for (const Change& change : seen) {
    changesText +=
        "  " + std::to_string(int(change.at * 1000)) + " ms: " + hex(change.colour) + "\n";
  }
  // A loaded machine can hold up this process or the X server between two readings.
  std::printf(
      "%d readings, %d more than 2 ms after the one before, longest gap %.1f ms; page "
      "painted %.0f ms after the map\n%s",
      samples, lateReadings, longestGap * 1000, painted * 1000, changesText.c_str());
  EXPECT_GE(painted, 0) << "the loading page did not paint within 20 s";
  for (const Change& change : seen) {
    EXPECT_EQ(hex(change.colour), hex(background)) << "at " << change.at * 1000 << " ms";
  }

  kill(host.pid(), SIGTERM);
  EXPECT_TRUE(host.waitForEnd(30));
}

TEST(FirstFrame, LightIsThePagesBackgroundFromTheMapToTheLoadingPage) {
  expectOnlyThePagesBackground({{"GTK_THEME", std::nullopt}}, kLoadingPageBackground.light,
                               kLightText);
}

TEST(FirstFrame, DarkIsThePagesBackgroundFromTheMapToTheLoadingPage) {
  expectOnlyThePagesBackground({{"GTK_THEME", "Adwaita:dark"}}, kLoadingPageBackground.dark,
                               kDarkText);
}

// The server's page after the loading page, dark, with a page whose first paint comes 0.5 s
// after its response (tests/fixtures/late_paint_server.py), held up by a busy script or by its
// stylesheet (its document complete long before it paints), from a server that says its address
// at once or only once the loading page has painted: from the map until 300 ms after the page
// painted, a point of the window shows the loading page's background, then the page's own colour,
// and nothing else: no white frame while the page starts, and no loading page after it. The page
// is asked for once.
struct LatePaintCase {
  const char* holdUp;
  bool afterTheLoadingPage;
};
class LatePaint : public ::testing::TestWithParam<LatePaintCase> {};

TEST_P(LatePaint, DarkGoesFromTheLoadingColoursStraightToTheServersPage) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  Watchdog watchdog(120);
  const unsigned long background = pixelValue(kLoadingPageBackground.dark);
  const unsigned long page = 0x2a6f3b;  // the fixture page's colour
  XDisplay x;
  ASSERT_NE(x.get(), nullptr);
  XSelectInput(x.get(), x.root(), SubstructureNotifyMask);
  XSync(x.get(), False);

  const std::string record = home.path() + "/pages.txt";
  const std::string go = home.path() + "/go";
  Environment changes = {{"GTK_THEME", "Adwaita:dark"},
                         {"QUILLBAY_RESOURCE_DIR",
                          makeResourceFolder(home.path(), QB_FIXTURES_DIR "/late_paint_server.py")},
                         {"QB_PAGE_RECORD", record},
                         {"QB_LATE_PAINT", GetParam().holdUp}};
  if (GetParam().afterTheLoadingPage) changes.emplace_back("QB_LATE_PAINT_GO", go);
  Host host(kProgram, {}, changes);
  ASSERT_GT(host.pid(), 0);
  ::Window window = waitForMainWindowMap(x, host, 30);
  ASSERT_NE(window, 0ul) << "no window mapped; ended " << host.ended() << "\n"
                         << readFile(hostLogFile());
  auto mapped = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mapped).count();
  };
  const auto [left, top, width, height] = x.frameOf(window);
  ASSERT_GT(width, 0);
  const int probeX = left + width * 3 / 4, probeY = top + height - 30;
  const int textX = left + width / 2 - 150, textY = top + height / 2 - 30;
  bool wentAhead = !GetParam().afterTheLoadingPage;

  struct Change {
    double at;
    unsigned long colour;
  };
  std::vector<Change> seen;
  double painted = -1;
  for (int samples = 0;; ++samples) {
    double now = since();
    unsigned long colour = x.pixelAt(probeX, probeY);
    if (seen.empty() || seen.back().colour != colour) seen.push_back({now, colour});
    // The loading page's text has painted: the server may say its address now.
    if (!wentAhead && samples % 4 == 0 && x.countNear(textX, textY, 300, 80, kDarkText, 24) >= 10) {
      wentAhead = true;
      std::ofstream(go) << "go";
    }
    if (painted < 0 && colour == page) painted = now;
    if (painted >= 0 && now - painted >= 0.3) break;
    if (now > 30) break;
    // The sampling period; the point is read again at once after it.
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }
  std::string changesText;
  for (const Change& change : seen) {
    changesText +=
        "  " + std::to_string(int(change.at * 1000)) + " ms: " + hex(change.colour) + "\n";
  }
  std::printf("the server's page painted %.0f ms after the map\n%s", painted * 1000,
              changesText.c_str());
  ASSERT_GE(painted, 0) << "the server's page did not paint within 30 s\n"
                        << readFile(hostLogFile());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(hex(seen.front().colour), hex(background));
  EXPECT_EQ(hex(seen.back().colour), hex(page));
  // The loading page's background, then the page: two colours, in that order.
  EXPECT_LE(seen.size(), 2u) << changesText;
  for (const Change& change : seen) {
    EXPECT_TRUE(change.colour == background || change.colour == page)
        << hex(change.colour) << " at " << change.at * 1000 << " ms";
  }
  std::vector<std::string> requests = gui::lines(readFile(record));
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& path) { return path.ends_with("/"); }),
            1)
      << readFile(record);

  kill(host.pid(), SIGTERM);
  EXPECT_TRUE(host.waitForEnd(30));
}

INSTANTIATE_TEST_SUITE_P(
    FirstFrame, LatePaint,
    ::testing::Values(LatePaintCase{"script", false}, LatePaintCase{"stylesheet", false},
                      LatePaintCase{"script", true}, LatePaintCase{"stylesheet", true}),
    [](const ::testing::TestParamInfo<LatePaintCase>& info) {
      return std::string(info.param.holdUp) +
             (info.param.afterTheLoadingPage ? "AfterTheLoadingPage" : "AddressAtOnce");
    });

TEST(Appearance, DarkIsWhatPagesSeeAsDark) {
  namespace gtk = platform::gtk;
  struct Case {
    bool preferDark;
    const char* variable;
    const char* theme;
    bool dark;
  } cases[] = {
      {false, nullptr, "Adwaita", false},
      {true, nullptr, "Adwaita", true},
      {false, nullptr, "Adwaita-dark", true},
      {false, nullptr, "Arc-Dark", true},
      {false, "Adwaita:dark", "Adwaita", true},
      {false, "Adwaita-dark", "Adwaita", true},
      // Set at all, GTK_THEME decides over the theme's name.
      {false, "Adwaita", "Adwaita-dark", false},
      {true, "Adwaita", "Adwaita", true},
      {false, nullptr, nullptr, false},
      {false, nullptr, "Adwaita:dark", false},  // a variant only GTK_THEME names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "-") + " " + (c.theme ? c.theme : "-"));
    EXPECT_EQ(gtk::prefersDarkAppearance(c.preferDark, c.variable, c.theme), c.dark);
  }
}

// The window's and the view's colours follow the appearance while the loading page shows; the
// view's white, once set back, stays.
TEST(Appearance, ColoursFollowAChangeOfAppearance) {
  namespace gtk = platform::gtk;
  TemporaryHome home;
  g_unsetenv("GTK_THEME");
  auto platform = gtk::createGtkPlatform({"quillbay"});
  ASSERT_TRUE(platform);
  auto delegate = std::make_shared<gui::WindowDelegate>(*platform);
  platform->setDelegate(delegate);
  Watchdog watchdog(60);
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);

  delegate->onLaunch = [&] {
    auto& d = *delegate;
    d.window = platform->makeWindow({0, 0, 900, 600});
    auto* window = d.mainWindow();
    window->setBackgroundColors(kLoadingPageBackground);
    window->makeKeyAndOrderFront();
    auto& web = window->createWebView({});
    web.setBackgroundColors(kLoadingPageBackground);
    web.loadHTMLString(kLoadingPageHTML);
    GtkWidget* widget = GTK_WIDGET(window->gtkWindow());
    WebKitWebView* view = window->webView()->view();
    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget));
    // The menu bar, right of its menus: the window's own background shows there.
    auto barColour = [&] {
      return test::pixelAt(display, gtk_widget_get_allocated_width(widget) - 4, 4,
                           gui::xidOf(widget));
    };
    auto viewColour = [&] {
      GdkRGBA rgba{};
      webkit_web_view_get_background_color(view, &rgba);
      return (unsigned long)std::lround(rgba.red * 255) << 16 |
             (unsigned long)std::lround(rgba.green * 255) << 8 |
             (unsigned long)std::lround(rgba.blue * 255);
    };
    const unsigned long light = pixelValue(kLoadingPageBackground.light);
    const unsigned long dark = pixelValue(kLoadingPageBackground.dark);

    EXPECT_EQ(hex(viewColour()), hex(light));
    EXPECT_TRUE(pumpUntil([&] { return barColour() == light; }, 20)) << hex(barColour());

    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    EXPECT_EQ(hex(viewColour()), hex(dark));
    EXPECT_TRUE(pumpUntil([&] { return barColour() == dark; }, 20)) << hex(barColour());

    // The server's page: the engine's white, whatever the appearance does next.
    web.setBackgroundColors(std::nullopt);
    EXPECT_EQ(hex(viewColour()), "#ffffff");
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    EXPECT_EQ(hex(viewColour()), "#ffffff");
    EXPECT_TRUE(pumpUntil([&] { return barColour() == light; }, 20)) << hex(barColour());
    window->close();
  };
  platform->run();
  EXPECT_EQ(delegate->count("launched"), 1);
}

}  // namespace
}  // namespace qb::test::desktop
