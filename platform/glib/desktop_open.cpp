#include "platform/glib/desktop_open.h"

#include <gio/gio.h>

#include <optional>

#include "platform/system.h"

namespace qb::platform::glib {
namespace {

GAppLaunchContext* personsLaunchContext() {
  GAppLaunchContext* context = g_app_launch_context_new();
  if (std::optional<std::string> persons = personsCacheHomeVariable()) {
    g_app_launch_context_setenv(context, "XDG_CACHE_HOME", persons->c_str());
  } else {
    g_app_launch_context_unsetenv(context, "XDG_CACHE_HOME");
  }
  for (const std::string& name : ownDefaults())
    g_app_launch_context_unsetenv(context, name.c_str());
  // A web browser opened with WebKit's inspection variables would open their ports too.
  for (const std::string& name : windowOnlyVariables())
    g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

}  // namespace

void openWithDefaultProgram(const std::string& uri) {
  g_autoptr(GAppLaunchContext) context = personsLaunchContext();
  // Asynchronous so that a slow handler never stalls the window; the result is not read.
  g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, nullptr, nullptr);
}

bool openWithDefaultProgramAndWait(const std::string& uri) {
  g_autoptr(GAppLaunchContext) context = personsLaunchContext();
  return g_app_info_launch_default_for_uri(uri.c_str(), context, nullptr);
}

}  // namespace qb::platform::glib
