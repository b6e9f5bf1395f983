// The GTK 3 + WebKitGTK 4.1 backend: the real window on a Linux desktop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qb::platform::gtk {

// Things the backend has to say that belong in the host's log, as lower-case phrases: that no
// session bus is reachable, so this start runs alone (links handed to later starts will not
// reach it), and that the page runs without a sandbox, and why. Posted to the main loop while run()
// runs, so a notice made while the application registers arrives after launching has begun. Without
// a handler the notice goes to standard error at once.
using NoticeHandler = std::function<void(const std::string&)>;

// The backend for a window-mode run, or nothing when no display can be opened. `arguments` are
// the ones GtkApplication may see (program name first); links among them are delivered to
// Delegate::applicationOpenURLs once launching has finished.
// `underAutomation`: a WebDriver service started it; it does not take part in the one instance
// of the session (platform/gtk: GApplication's non-unique mode).
std::unique_ptr<Platform> createGtkPlatform(const std::vector<std::string>& arguments,
                                            NoticeHandler notices = {},
                                            bool underAutomation = false);

// Whether a quillbay window owns the application's name on the session bus now (a start of a
// person's, the one instance of the session). False without a session bus.
bool applicationRunsInThisSession();

}  // namespace qb::platform::gtk
