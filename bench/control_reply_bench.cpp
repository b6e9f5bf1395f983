// Big control replies against the host on the headless platform, with the fixture control server
// as its boot.py answering the save request with a JSON object of a chosen size and pace:
//  - the host's peak RSS over its idle RSS while the request runs (goal: at most 20 MB);
//  - the longest main-loop dispatch meanwhile (goal: at most 5 ms): the time of each loop
//    iteration less the time it spent waiting in poll;
//  - for scale, parsing a reply just under the 1 MiB cap on the calling thread, which the host
//    no longer does on the main thread.
//
// Prints one table; run by hand: build/bench/control_reply_bench [runs]
#include <glib.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_home.h"
#include "control/control_reply.h"
#include "host/qb_delegate.h"
#include "platform/headless/headless_platform.h"

namespace {

using qb::platform::headless::HeadlessPlatform;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double polling = 0;  // seconds spent in poll during the current iteration

gint timedPoll(GPollFD* fds, guint count, gint timeout) {
  const double start = now();
  const gint result = g_poll(fds, count, timeout);
  polling += now() - start;
  return result;
}

long statusKilobytes(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

struct Run {
  double peakOverIdleMB = -1;
  double longestDispatchMs = -1;
  double longestDispatchCpuMs = -1;  // the main thread's own time: preemption left out
  double elapsedMs = -1;
  bool answered = false;
};

struct Home : BenchHome {
  Home() : BenchHome("control_server.py") { setenv("QB_CONTROL_MODE", "idle", 1); }

  Run run(long size, double pace) {
    const std::string config =
        "{\"save\": {\"behaviour\": \"big\", \"size\": " + std::to_string(size) +
        ", \"pace\": " + std::to_string(pace) + "}}";
    setenv("QB_CONTROL_CONFIG", config.c_str(), 1);
    HeadlessPlatform platform;
    qb::HostSettings settings;
    settings.resourceDir = resources;
    settings.version = "bench";
    settings.guardProgram = QB_APP_ROOT "/libexec/quillbay/quillbay-guard";
    auto controller = qb::QBDelegate::create(platform, settings);
    platform.setDelegate(controller);
    controller->applicationDidFinishLaunching();
    Run result;
    if (!platform.runUntil([&] { return controller->url().has_value(); }, 10)) return result;
    platform.runFor(0.2);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long idle = statusKilobytes("VmRSS:");

    bool done = false;
    const double start = now();
    controller->postClosing(nlohmann::json::object(), 10.0, [&](qb::ControlReply reply) {
      done = true;
      result.answered = reply.reply().has_value();
    });
    g_main_context_set_poll_func(nullptr, timedPoll);
    double longest = 0, longestCpu = 0;
    while (!done && now() - start < 15) {
      polling = 0;
      const double iteration = now();
      const double cpu = threadCpu();
      g_main_context_iteration(nullptr, TRUE);
      longest = std::max(longest, now() - iteration - polling);
      longestCpu = std::max(longestCpu, threadCpu() - cpu);
    }
    g_main_context_set_poll_func(nullptr, g_poll);
    result.elapsedMs = (now() - start) * 1000;
    result.longestDispatchMs = longest * 1000;
    result.longestDispatchCpuMs = longestCpu * 1000;
    result.peakOverIdleMB = (statusKilobytes("VmHWM:") - idle) / 1024.0;
    controller->stopServer();
    return result;
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  Home home;
  struct Case {
    const char* name;
    long size;
    double pace;
  };
  const Case cases[] = {{"50 MB at once", 50L * 1000 * 1000, 0},
                        {"2 MB, 64 KiB per 50 ms", 2L * 1000 * 1000, 0.05},
                        {"1 MiB, just under the cap", 1024 * 1024, 0}};
  std::printf("big control replies, %d runs each, medians\n", runs);
  std::printf("%-28s %12s %14s %14s %11s %9s\n", "", "peak RSS MB", "dispatch ms", "(thread cpu)",
              "reply ms", "answered");
  for (const Case& c : cases) {
    std::vector<double> peaks, dispatches, cpus, elapsed;
    bool answered = false;
    for (int i = 0; i < runs; ++i) {
      const Run r = home.run(c.size, c.pace);
      peaks.push_back(r.peakOverIdleMB);
      dispatches.push_back(r.longestDispatchMs);
      cpus.push_back(r.longestDispatchCpuMs);
      elapsed.push_back(r.elapsedMs);
      answered = r.answered;
    }
    std::printf("%-28s %12.1f %14.2f %14.2f %11.1f %9s\n", c.name, median(peaks),
                median(dispatches), median(cpus), median(elapsed), answered ? "yes" : "no");
  }
  std::printf("goals: peak RSS over idle <= 20 MB, longest dispatch <= 5 ms\n");

  // For scale: what the main thread would spend parsing the largest reply that counts.
  std::string body = "{\"pad\": \"" + std::string(1024 * 1024 - 11, 'x') + "\"}";
  std::vector<double> parses;
  for (int i = 0; i < 9; ++i) {
    const double start = now();
    const qb::Reply reply = qb::replyFromBody(body);
    parses.push_back((now() - start) * 1000);
    if (!reply) std::printf("the 1 MiB body did not parse\n");
  }
  std::printf(
      "parsing a 1 MiB reply on one thread: %.2f ms (median of 9), now off the main "
      "thread\n",
      median(parses));
  return 0;
}
