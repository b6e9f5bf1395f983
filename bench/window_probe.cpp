// Measures a window program from outside, the same way for the host and for the bare program:
//
//   window_probe startup X Y -- COMMAND...
//     exec to the first page painted (the pixel at X,Y takes the loading page's background, or
//     the server page's white when that comes first), exec to the server's page shown (white), the
//     program's peak RSS, and its context switches during 10 s of idling after that, per thread
//     name.
//   window_probe animation SECONDS X Y -- COMMAND...
//     waits for the loading page, then the CPU its web process uses over SECONDS (percent of one
//     core), and the program's own.
//   window_probe serverpage X Y -- COMMAND...
//     exec to the first page painted and to the server's page shown, as startup measures them,
//     then 300 ms more: whether the pixel went back to the loading page's background after the
//     server's page showed. Prints the exec's time on CLOCK_MONOTONIC, so that times taken by
//     other processes (the server's own) can be set against it. Ends the program at once after.
//   window_probe firstframe BACKGROUND TEXT -- COMMAND...
//     with the root window painted a marker colour: exec to the MapNotify of the program's
//     window, exec to the loading page painted (its text, in the colour TEXT, shows in the middle
//     of the window), and every colour the point (3/4 width, height - 30) of the window showed
//     from the map until 300 ms after the page painted, each with how long it showed. Colours
//     are RRGGBB in hex; BACKGROUND is the page's, TEXT "-" for a window without a page (watched
//     for 1 s).
//
// The command gets SIGTERM at the end and has 15 s to finish. Needs an X display (Xvfb).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/x_pixels.h"

namespace {

using qb::test::countNear;
using qb::test::pixelAt;
using Clock = std::chrono::steady_clock;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long statusField(const std::string& status, const std::string& name) {
  auto at = status.find(name + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + name.size() + 1);
}

std::vector<int> tasksOf(int pid) {
  std::vector<int> tasks;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      if (entry->d_name[0] != '.') tasks.push_back(std::atoi(entry->d_name));
    }
    closedir(d);
  }
  return tasks;
}

// Context switches of every thread, keyed by "name/tid".
std::map<std::string, long> switches(int pid) {
  std::map<std::string, long> result;
  for (int tid : tasksOf(pid)) {
    std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    std::string status = readText(base + "/status");
    std::string name = readText(base + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    result[name + "/" + std::to_string(tid)] = statusField(status, "voluntary_ctxt_switches") +
                                               statusField(status, "nonvoluntary_ctxt_switches");
  }
  return result;
}

// utime + stime of a process in clock ticks.
long cpuTicks(int pid) {
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return utime + stime;
}

// The first descendant (child or grandchild) whose name starts with `prefix`.
int findDescendant(int root, const std::string& prefix) {
  std::vector<int> frontier = {root};
  for (int depth = 0; depth < 3; ++depth) {
    std::vector<int> next;
    for (int parent : frontier) {
      std::istringstream children(readText("/proc/" + std::to_string(parent) + "/task/" +
                                           std::to_string(parent) + "/children"));
      for (int child; children >> child;) {
        std::string name = readText("/proc/" + std::to_string(child) + "/comm");
        if (name.rfind(prefix, 0) == 0) return child;
        next.push_back(child);
      }
    }
    frontier = next;
  }
  return 0;
}

// The sum of the peak RSS (VmHWM) of `root` and every process below it, at any depth.
long treePeakKb(int root) {
  long total = 0;
  std::vector<int> frontier = {root};
  while (!frontier.empty()) {
    int pid = frontier.back();
    frontier.pop_back();
    total += statusField(readText("/proc/" + std::to_string(pid) + "/status"), "VmHWM");
    // A child belongs to the thread that started it.
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::istringstream children(readText(task.path().string() + "/children"));
      for (int child; children >> child;) frontier.push_back(child);
    }
  }
  return total;
}

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

int usage() {
  std::fprintf(stderr,
               "usage: window_probe startup X Y -- COMMAND...\n"
               "       window_probe animation SECONDS X Y -- COMMAND...\n"
               "       window_probe serverpage X Y -- COMMAND...\n"
               "       window_probe firstframe BACKGROUND TEXT -- COMMAND...\n");
  return 2;
}

void endProgram(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 150; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int firstFrame(unsigned long background, long text, char** command) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "window_probe: no display\n");
    return 1;
  }
  // No page or theme colour: a window that lets the screen behind it show through is seen.
  const unsigned long marker = 0xff00ff;
  Window root = DefaultRootWindow(display);
  XSetWindowBackground(display, root, marker);
  XClearWindow(display, root);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(command[0], command);
    _exit(127);
  }
  // The program's window: the first big one to map (not a tooltip or a menu).
  Window window = 0;
  double mapped = -1;
  while (!window && seconds(start) < 30) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || window) continue;
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, event.xmap.window, &attributes) &&
          attributes.width >= 400 && attributes.height >= 300) {
        window = event.xmap.window;
        mapped = seconds(start);
      }
    }
    if (!window) {
      pollfd events{ConnectionNumber(display), POLLIN, 0};
      poll(&events, 1, 50);
    }
  }
  double painted = -1;
  std::vector<std::pair<double, unsigned long>> shown;  // from when, which colour
  if (window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &left, &top, &child);
    int x = left + attributes.width * 3 / 4, y = top + attributes.height - 30;
    int textX = left + attributes.width / 2 - 150, textY = top + attributes.height / 2 - 30;
    for (int round = 0;; ++round) {
      double now = seconds(start);
      unsigned long colour = pixelAt(display, x, y);
      if (shown.empty() || shown.back().second != colour) shown.emplace_back(now, colour);
      // The text area costs more to read: every fourth round keeps the point's within 2 ms.
      if (text >= 0 && painted < 0 && round % 4 == 0 &&
          countNear(display, textX, textY, 300, 80, text, 24) >= 10) {
        painted = now;
      }
      if (text >= 0 && painted >= 0 && now - painted >= 0.3) break;
      if (text < 0 && now - mapped >= 1.0) break;
      if (now - mapped > 20) break;
      std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
  }
  double end = seconds(start);
  std::printf("mapped_s %.3f\npainted_s %.3f\ncolours", mapped, painted);
  int wrong = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    double until = i + 1 < shown.size() ? shown[i + 1].first : end;
    std::printf(" %06lx:%.0fms", shown[i].second, (until - shown[i].first) * 1000);
    wrong += shown[i].second != background;
  }
  std::printf("\nwrong_colours %d\n", wrong);
  std::fflush(stdout);
  XCloseDisplay(display);
  endProgram(pid);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  std::string mode = argv[1];
  if (mode == "firstframe") {
    if (std::strcmp(argv[4], "--") != 0 || argc < 6) return usage();
    long text = std::strcmp(argv[3], "-") == 0 ? -1 : std::strtol(argv[3], nullptr, 16);
    return firstFrame(std::strtoul(argv[2], nullptr, 16), text, argv + 5);
  }
  int at = 2;
  double animationSeconds = 0;
  if (mode == "animation")
    animationSeconds = std::atof(argv[at++]);
  else if (mode != "startup" && mode != "serverpage")
    return usage();
  int x = std::atoi(argv[at++]);
  int y = std::atoi(argv[at++]);
  if (at >= argc || std::strcmp(argv[at], "--") != 0 || at + 1 >= argc) return usage();
  char** command = argv + at + 1;

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "window_probe: no display\n");
    return 1;
  }
  const unsigned long loadingColour = 0xf4f5f7;
  const unsigned long serverColour = 0xffffff;

  Clock::time_point start = Clock::now();
  timespec monotonic{};
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(command[0], command);
    _exit(127);
  }
  double painted = -1, loaded = -1;
  unsigned long lastColour = 1;
  while (seconds(start) < 60) {
    unsigned long colour = pixelAt(display, x, y);
    if (colour != lastColour && std::getenv("QB_PROBE_TRACE")) {
      std::fprintf(stderr, "%.3f s: pixel %06lx\n", seconds(start), colour);
    }
    lastColour = colour;
    // A server that is ready before the first paint makes the server's page the first one.
    if (painted < 0 && (colour == loadingColour || colour == serverColour)) {
      painted = seconds(start);
      if (mode == "animation") break;
    }
    if (painted >= 0 && colour == serverColour && mode != "animation") {
      loaded = seconds(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (mode == "serverpage") {
    // Anything but the server's page after it showed is a flash (the loading page again, or a
    // blank frame).
    int flashes = 0;
    unsigned long shown = serverColour;
    while (loaded >= 0 && seconds(start) - loaded < 0.3) {
      unsigned long colour = pixelAt(display, x, y);
      if (colour != shown && colour != serverColour) ++flashes;
      shown = colour;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("exec_monotonic_s %.6f\nfirst_painted_s %.3f\nserver_page_s %.3f\nflashes %d\n",
                double(monotonic.tv_sec) + double(monotonic.tv_nsec) / 1e9, painted, loaded,
                flashes);
    std::fflush(stdout);
    XCloseDisplay(display);
    endProgram(pid);
    return 0;
  }

  // quillbay stands in for the window's program, its child: measure the window's process, and
  // say what the stand-in costs beside it.
  int measured = pid;
  if (int host = findDescendant(pid, "quillbay-host")) measured = host;
  if (mode == "startup") {
    std::printf("loading_painted_s %.3f\nserver_page_s %.3f\n", painted, loaded);
    // Right after the first paint WebKit still settles (layout, caches, timers) for some seconds.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto before = switches(measured);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto after = switches(measured);
    long total = 0;
    std::string detail;
    for (const auto& [thread, count] : after) {
      long delta = count - (before.count(thread) ? before[thread] : 0);
      if (delta <= 0) continue;
      total += delta;
      detail += " " + thread + "=" + std::to_string(delta);
    }
    std::printf("idle_switches_10s %ld\nidle_switches_by_thread%s\n", total, detail.c_str());
    std::string status = readText("/proc/" + std::to_string(measured) + "/status");
    std::printf("peak_rss_kb %ld\n", statusField(status, "VmHWM"));
    std::printf("tree_peak_rss_kb %ld\n", treePeakKb(pid));
    if (measured != pid) {
      std::string standIn = readText("/proc/" + std::to_string(pid) + "/status");
      std::printf("stand_in_rss_kb %ld\n", statusField(standIn, "VmHWM"));
    }
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int web = findDescendant(pid, "WebKitWebProces");
    long ticks = sysconf(_SC_CLK_TCK);
    long webBefore = web ? cpuTicks(web) : -1, hostBefore = cpuTicks(measured);
    Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(animationSeconds));
    double elapsed = seconds(from);
    long webAfter = web ? cpuTicks(web) : -1, hostAfter = cpuTicks(measured);
    std::printf("loading_painted_s %.3f\n", painted);
    std::printf("web_process_cpu_percent %.1f\n",
                web ? 100.0 * double(webAfter - webBefore) / double(ticks) / elapsed : -1.0);
    std::printf("host_cpu_percent %.1f\n",
                100.0 * double(hostAfter - hostBefore) / double(ticks) / elapsed);
  }
  std::fflush(stdout);

  kill(pid, SIGTERM);
  for (int i = 0; i < 150; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return 0;
}
