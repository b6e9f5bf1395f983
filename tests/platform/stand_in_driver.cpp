// Runs the window's stand-in on any program, for the stand-in tests:
//   stand_in_driver PROGRAM ARGV0 [ARGUMENTS...]
#include "platform/system.h"

int main(int argc, char* argv[]) {
  if (argc < 3) return 2;
  qb::platform::runAsStandIn(argv[1], argv + 2);
}
