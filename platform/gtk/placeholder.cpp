// TEMPORARY: replaced by the backend's sources.
#include "platform/gtk/gtk_platform.h"
namespace qb::platform::gtk {
std::unique_ptr<Platform> createGtkPlatform(const std::vector<std::string>&) { return nullptr; }
}  // namespace qb::platform::gtk
