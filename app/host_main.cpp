// quillbay-host: the window. Started by quillbay in window mode (as its stand-in's child, or in
// its place when headless), with quillbay's own arguments.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/launch_modes.h"
#include "app/menu_bar.h"
#include "host/logs.h"
#include "host/qb_delegate.h"
#include "platform/glib/child_process.h"
#include "platform/glib/quit_signals.h"
#include "platform/headless/headless_platform.h"
#include "platform/system.h"
#ifdef QB_HAVE_GTK
#include "platform/gtk/gtk_platform.h"
#endif

namespace {

// About 49 days, the longest the headless platform can wait.
constexpr double kNoWatchdog = 4294967.0;

// Whether this run has no window: chosen for tests, or the only platform of a build without GTK.
bool runsHeadless() {
#ifdef QB_HAVE_GTK
  return qb::app::headlessPlatformChosen();
#else
  return true;
#endif
}

std::unique_ptr<qb::platform::Platform> makePlatform(const std::string& programName,
                                                     const qb::app::LaunchDecision& decision,
                                                     bool headless) {
  const std::vector<std::string>& links = decision.links;
#ifdef QB_HAVE_GTK
  if (!headless) {
    // GtkApplication parses its arguments: it must never see "-psn_..." or what follows it, only
    // the program name and our own links.
    std::vector<std::string> arguments{programName};
    arguments.insert(arguments.end(), links.begin(), links.end());
    // The backend speaks while it registers, before launching has finished; it posts the line,
    // so it reaches the host log after this run's start line.
    auto notices = [](const std::string& text) { qb::hostLog(text); };
    if (auto platform =
            qb::platform::gtk::createGtkPlatform(arguments, notices, decision.automation))
      return platform;
    // A window-mode start that silently ran without a window would leave a server nobody sees.
    std::fprintf(stderr, "quillbay: couldn't open a window: no display could be reached\n");
    return nullptr;
  }
#else
  (void)programName;
  (void)headless;
  (void)decision.automation;
#endif
  auto headlessPlatform = std::make_unique<qb::platform::headless::HeadlessPlatform>();
  // Its watchdog guards tests; a run of the application ends only when it is asked to quit.
  headlessPlatform->setWatchdog(kNoWatchdog);
  if (!links.empty()) {
    // Launching is its first event, ahead of anything posted before the loop runs.
    headlessPlatform->mainLoop().post([platform = headlessPlatform.get(), links] {
      if (auto delegate = platform->delegate()) delegate->applicationOpenURLs(links);
    });
  }
  return headlessPlatform;
}

int runWindow(const char* programName, const qb::app::LaunchDecision& decision) {
  const bool headless = runsHeadless();
#ifdef QB_HAVE_GTK
  // Not the session's one instance, and never beside it: a test's clicks would reach a person's
  // window, or the person's links the test's.
  if (decision.automation && !headless && qb::platform::gtk::applicationRunsInThisSession()) {
    std::fprintf(stderr,
                 "quillbay is already running in this session; automation needs a session of its "
                 "own\n");
    return 1;
  }
#endif
  std::unique_ptr<qb::platform::Platform> platform =
      makePlatform(programName ? programName : "quillbay", decision, headless);
  if (!platform) return 1;
  platform->setMainMenu(qb::app::makeMenuBar());
  // Declared after the platform, so released before it: its window refers to the platform.
  qb::HostSettings settings = qb::HostSettings::product();
  settings.developerTools = qb::app::developerToolsRequested();
  settings.underAutomation = decision.automation;
  std::shared_ptr<qb::QBDelegate> controller = qb::QBDelegate::create(*platform, settings);
  platform->setDelegate(controller);
  // A quit request from the system (kill, a closed terminal, Ctrl+C) takes the menu's Quit road,
  // so the server is told to save. The GTK backend installs its own.
  std::unique_ptr<qb::platform::glib::QuitSignals> quitSignals;
  if (headless) {
    quitSignals = qb::platform::glib::installQuitSignals(
        [target = platform.get()] { target->terminate(qb::platform::QuitCause::Signal); });
  }
  const int status = platform->run();
  // The window is gone; a server whose guard died may still be on its way out.
  qb::platform::glib::finishStopRoads(qb::HostSettings::product().stopLimits().lastWait());
  // A launcher, a service manager or a script can tell a failed run from a good one.
  return controller->exitStatus() != 0 ? controller->exitStatus() : status;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The same decision as quillbay's, so the host started on its own behaves alike.
  qb::app::LaunchDecision decision = qb::app::selectLaunchMode(argc, argv);
  // A WebDriver service ends its session by killing the process it started, our stand-in: the
  // window then runs its close road to the end (bounded by the road's own limits).
  qb::platform::adoptStandIn(decision.automation);
  const int childEnded = qb::platform::adoptOrphans();
  qb::platform::glib::reapAdoptedOrphansOnTheLoop(childEnded);
  if (decision.mode == qb::app::LaunchMode::CommandLine)
    return qb::app::handOverToPython(argc, argv);
  return runWindow(argc > 0 ? argv[0] : nullptr, decision);
}
