// quillbay-open URI: hands one URI to the person's default program. The window's stand-in starts
// it for the window (platform/system.h: openThroughStandIn), so what is opened, and whatever it
// leaves behind, is never a child of the window's program.
#include "platform/glib/desktop_open.h"

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  return qb::platform::glib::openWithDefaultProgramAndWait(argv[1]) ? 0 : 1;
}
