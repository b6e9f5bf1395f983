// The GTK 3 + WebKitGTK 4.1 backend: the real window on a Linux desktop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qb::platform::gtk {

// The backend for a window-mode run, or nothing when no display can be opened. `arguments` are
// the ones GtkApplication may see (program name first); links among them are delivered to
// Delegate::applicationOpenURLs once launching has finished.
std::unique_ptr<Platform> createGtkPlatform(const std::vector<std::string>& arguments);

}  // namespace qb::platform::gtk
