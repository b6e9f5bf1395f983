// The application's fixed menu bar, as data for the platform to render: the application menu,
// Edit and Window, built once at start and never changed.
#pragma once

#include "platform/menu.h"

namespace qb::app {

platform::MenuBar makeMenuBar();

}  // namespace qb::app
