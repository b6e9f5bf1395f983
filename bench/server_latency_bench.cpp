// Readiness and stop latency of the server supervision, with the fake server fixture as the child
// on the headless platform:
//  - readiness: from the moment the server writes its address (its output, or its address file,
//    written by rename or in place) to the loop iteration in which the host set url and asked
//    the web view to load it;
//  - start to ready: from the launch to that moment, for a server that prints its address at
//    once, started through the guard (libexec/quillbay/quillbay-guard);
//  - stop: stopServer() for a server that exits 10 ms after SIGINT.
//
// Prints one table of medians; run by hand: build/bench/server_latency_bench [runs]
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_home.h"
#include "host/qb_delegate.h"
#include "platform/headless/headless_platform.h"

namespace {

namespace fs = std::filesystem;
using qb::platform::headless::HeadlessPlatform;

double monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

struct Bench : BenchHome {
  Bench() : BenchHome("fake_server.py") {}

  qb::HostSettings settings() const {
    qb::HostSettings settings;  // the product's intervals and limits
    settings.resourceDir = resources;
    settings.version = "bench";
    settings.guardProgram = QB_APP_ROOT "/libexec/quillbay/quillbay-guard";
    return settings;
  }

  // Seconds from the launch to the host being ready, for a server that prints its address at
  // once; negative on failure.
  double startToReady() {
    setenv("FAKE_SERVER_MODE", "print", 1);
    unsetenv("FAKE_SERVER_MARK");
    HeadlessPlatform platform;
    auto controller = qb::QBDelegate::create(platform, settings());
    platform.setDelegate(controller);
    const double start = monotonicNow();
    controller->applicationDidFinishLaunching();
    const bool ready = platform.runUntil([&] { return controller->url().has_value(); }, 10);
    const double readyAt = monotonicNow();
    controller->stopServer();
    return ready ? readyAt - start : -1;
  }

  // Seconds from the server's write of its address to the host being ready; negative on failure.
  double readiness(const char* mode) {
    const std::string mark = path + "/mark";
    fs::remove(mark);
    setenv("FAKE_SERVER_MODE", mode, 1);
    setenv("FAKE_SERVER_DELAY", "0.3", 1);  // write once the host is idle, waiting
    setenv("FAKE_SERVER_MARK", mark.c_str(), 1);
    setenv("FAKE_SERVER_STOP_DELAY", "0", 1);
    HeadlessPlatform platform;
    auto controller = qb::QBDelegate::create(platform, settings());
    platform.setDelegate(controller);
    controller->applicationDidFinishLaunching();
    const bool ready = platform.runUntil([&] { return controller->url().has_value(); }, 10);
    const double readyAt = monotonicNow();
    controller->stopServer();
    if (!ready) return -1;
    double written = 0;
    std::ifstream(mark) >> written;
    return readyAt - written;
  }

  // Seconds spent in stopServer for a ready server that exits 10 ms after SIGINT; with
  // `signalOnly`, only the SIGINT and the wait for the end (no frame save, no file removal).
  double stop(bool signalOnly = false) {
    setenv("FAKE_SERVER_MODE", "print", 1);
    setenv("FAKE_SERVER_STOP_DELAY", "0.01", 1);
    unsetenv("FAKE_SERVER_MARK");
    HeadlessPlatform platform;
    auto controller = qb::QBDelegate::create(platform, settings());
    platform.setDelegate(controller);
    controller->applicationDidFinishLaunching();
    if (!platform.runUntil([&] { return controller->url().has_value(); }, 10)) return -1;
    platform.runFor(0.05);
    const double start = monotonicNow();
    if (signalOnly) {
      controller->task()->requestStop(qb::platform::StopRequest::Interrupt);
      controller->task()->waitForExit(5);
    } else {
      controller->stopServer();
    }
    const double elapsed = monotonicNow() - start;
    controller->stopServer();
    return elapsed;
  }
};

struct Figures {
  double median = 0, minimum = 0, maximum = 0;
  int failures = 0;
};

template <typename Run>
Figures measure(int runs, Run run) {
  std::vector<double> values;
  Figures figures;
  for (int i = 0; i < runs; ++i) {
    const double value = run();
    if (value < 0) {
      ++figures.failures;
    } else {
      values.push_back(value * 1000);
    }
  }
  if (values.empty()) return figures;
  std::sort(values.begin(), values.end());
  figures.median = values[values.size() / 2];
  figures.minimum = values.front();
  figures.maximum = values.back();
  return figures;
}

void print(const char* name, const Figures& f, double goal) {
  char goalText[32] = "-";
  if (goal > 0) std::snprintf(goalText, sizeof goalText, "< %.0f ms", goal);
  std::printf("%-34s %9.2f %9.2f %9.2f   %-9s %s%s\n", name, f.median, f.minimum, f.maximum,
              goalText, goal <= 0 ? "" : (f.median < goal ? "met" : "MISSED"),
              f.failures ? " (some runs failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  Bench bench;
  std::printf("server supervision latency, %d runs each (ms)\n", runs);
  std::printf("%-34s %9s %9s %9s   %s\n", "", "median", "min", "max", "goal");
  print("readiness, output channel", measure(runs, [&] { return bench.readiness("late"); }), 2);
  print("readiness, file channel, renamed", measure(runs, [&] { return bench.readiness("file"); }),
        2);
  print("readiness, file channel, in place",
        measure(runs, [&] { return bench.readiness("file-in-place"); }), 2);
  // The server always starts under its guard.
  print("start to ready, through the guard", measure(runs, [&] { return bench.startToReady(); }),
        0);
  print("stop, exits 10 ms after SIGINT", measure(runs, [&] { return bench.stop(); }), 15);
  print("  of which SIGINT to end seen", measure(runs, [&] { return bench.stop(true); }), 0);
  return 0;
}
