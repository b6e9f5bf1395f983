// The application's fixed menu bar and every shortcut of the host's, as data for the platform to
// render and listen for: the application menu, Edit, View and Window, built once at start and
// never changed.
#pragma once

#include "platform/menu.h"

namespace qb::app {

platform::MenuBar makeMenuBar();

}  // namespace qb::app
