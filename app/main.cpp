// quillbay: with arguments, hands the command line over to the bundled Python running boot.py;
// without (or when a desktop launcher started us, or with links of our own scheme), runs the
// window: the host program, in a process group of its own, with this process as its stand-in.
#include <cstdio>
#include <string>

#include "app/launch_modes.h"
#include "platform/system.h"

int main(int argc, char* argv[]) {
  qb::app::LaunchDecision decision = qb::app::selectLaunchMode(argc, argv);
  if (decision.mode == qb::app::LaunchMode::CommandLine)
    return qb::app::handOverToPython(argc, argv);
  std::string host = qb::platform::hostProgram();
#ifdef QB_HAVE_GTK
  // The web engine's helper processes join the host's process group; in the terminal's, a Ctrl+C
  // would kill them while the server is being asked to save.
  if (!qb::app::headlessPlatformChosen()) qb::platform::runAsStandIn(host, argv);
#endif
  // Without a display (tests) nothing needs standing in for: the host takes this process's place.
  qb::platform::replaceProcess(host, argv);
  std::perror("quillbay: couldn't start the window");
  return 1;
}
