// Handing a URI to the person's default program for it (a browser, a mail program, the file
// browser for a folder), through GIO. Shared by the window (when it has no stand-in) and by
// quillbay-open, which the stand-in starts for it (platform/system.h: openThroughStandIn).
#pragma once

#include <string>

namespace qb::platform::glib {

// Returns at once; the launch goes on on the main loop and its result is not read. What is
// opened gets the person's cache home and environment, not this program's own (nor the window's
// own variables, platform/system.h: windowOnlyVariables).
void openWithDefaultProgram(const std::string& uri);

// The same, waiting for the launch: whether the default program could be started.
bool openWithDefaultProgramAndWait(const std::string& uri);

}  // namespace qb::platform::glib
