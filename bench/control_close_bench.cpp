// The whole close road with an idle server: from the window's close button to the end of the
// application (terminate answered, "closed" written), with the host launched on the headless
// platform and the fixture control server as its boot.py. The fixture stamps each request and its
// SIGINT with the monotonic clock, so the road splits into the host's part and the server's:
//   close -> ask arrives           host: build and send the ask request
//   ask -> save arrives            server answers the ask, host reads it and sends the save
//   save -> SIGINT arrives         server answers the save ("saves"), host reads it and stops it
//   SIGINT -> application ended    server exits, host sees the end and finishes
// Goal: the whole road within the server's own save and exit time plus 20 ms. The server's own
// exit time is measured apart: the same fixture started directly, SIGINT, until it is reaped.
//
// Prints figures; run by hand: build/bench/control_close_bench [runs]
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_home.h"
#include "host/qb_delegate.h"
#include "platform/headless/headless_platform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The control fixture, idle, recording the requests it gets.
struct Home : BenchHome {
  std::string record = path + "/requests.jsonl";
  Home() : BenchHome("control_server.py") {
    setenv("QB_CONTROL_MODE", "idle", 1);
    setenv("QB_CONTROL_RECORD", record.c_str(), 1);
  }
};

struct Road {
  double toAsk, toSave, toSigint, toEnd, total;  // milliseconds
};

// The recorded monotonic times of the ask, the save and the SIGINT.
bool readStamps(const std::string& record, double* ask, double* save, double* sigint) {
  *ask = *save = *sigint = -1;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object() || !entry.contains("t")) continue;
    const double t = entry["t"].get<double>();
    if (entry.value("event", "") == "sigint") *sigint = t;
    if (entry.value("body", "") == R"({"ask":true})") *ask = t;
    if (entry.value("body", "") == "{}") *save = t;
  }
  return *ask > 0 && *save > 0 && *sigint > 0;
}

bool closeOnce(Road* road) {
  Home home;
  qb::platform::headless::HeadlessPlatform platform;
  platform.setWatchdog(30);
  qb::HostSettings settings;  // the product's limits
  settings.resourceDir = home.resources;
  settings.version = "bench";
  settings.guardProgram = QB_APP_ROOT "/libexec/quillbay/quillbay-guard";
  auto controller = qb::QBDelegate::create(platform, settings);
  platform.setDelegate(controller);
  controller->applicationDidFinishLaunching();
  if (!platform.runUntil([&] { return controller->serverUp(); }, 10)) return false;
  // Let the server settle (its first output, the address file tick) before timing.
  platform.runFor(0.3);

  const auto start = Clock::now();
  platform.window()->simulateCloseButton();
  if (!platform.runUntil([&] { return platform.terminated(); }, 20)) return false;
  const auto end = Clock::now();

  double ask, save, sigint;
  if (!readStamps(home.record, &ask, &save, &sigint)) return false;
  const double t0 = seconds(start), t4 = seconds(end);
  *road = Road{(ask - t0) * 1e3, (save - ask) * 1e3, (sigint - save) * 1e3, (t4 - sigint) * 1e3,
               (t4 - t0) * 1e3};
  return true;
}

// The fixture's own exit time: started directly, SIGINT once it serves, until reaped.
double serverExitMilliseconds() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string python = QB_SYSTEM_PYTHON, b = "-B", script = QB_FIXTURES_DIR "/control_server.py";
  char* argv[] = {python.data(), b.data(), script.data(), nullptr};
  unsetenv("QB_CONTROL_RECORD");
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buffer[256];
  const bool serving = spawned == 0 && read(fds[0], buffer, sizeof buffer) > 0;
  close(fds[0]);
  if (!serving) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::vector<double> toAsk, toSave, toSigint, toEnd, total, exits;
  for (int i = 0; i < runs; ++i) {
    Road road{};
    if (!closeOnce(&road)) {
      std::fprintf(stderr, "run %d: the close road did not complete\n", i);
      return 1;
    }
    toAsk.push_back(road.toAsk);
    toSave.push_back(road.toSave);
    toSigint.push_back(road.toSigint);
    toEnd.push_back(road.toEnd);
    total.push_back(road.total);
    exits.push_back(serverExitMilliseconds());
  }
  std::printf("close road with an idle server, medians of %d runs\n", runs);
  std::printf("  close -> ask arrives          %7.2f ms\n", median(toAsk));
  std::printf("  ask -> save arrives           %7.2f ms\n", median(toSave));
  std::printf("  save -> SIGINT arrives        %7.2f ms\n", median(toSigint));
  std::printf("  SIGINT -> application ended   %7.2f ms\n", median(toEnd));
  std::printf("  whole road                    %7.2f ms\n", median(total));
  std::printf("  server's own exit (SIGINT -> reaped, started directly)  %7.2f ms\n",
              median(exits));
  std::printf("  whole road minus the server's own exit  %7.2f ms   (goal: under 20 ms)\n",
              median(total) - median(exits));
  return 0;
}
