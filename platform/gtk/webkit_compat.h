// Every difference between WebKitGTK releases (API 4.1) that the backend has to bridge, in one
// place, so the rest of the backend has no version checks.
#pragma once

#include <glob.h>

#include <cstdlib>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/system.h"

namespace qb::platform::gtk::compat {

// The target frame name of a navigation. 4.1 reports no frame object for a navigation action:
// only a target name (set for target="name" links and named frames), so a navigation into an
// unnamed inner frame cannot be told from one of the main frame.
inline const char* navigationFrameName(WebKitNavigationAction* action) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  return webkit_navigation_action_get_frame_name(action);
#else
  (void)action;
  return nullptr;
#endif
}

// Proxy settings belong to the website data manager from 2.32; to the context before.
inline void setNetworkProxySettings(WebKitWebContext* context, WebKitNetworkProxyMode mode,
                                    WebKitNetworkProxySettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 32, 0)
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), mode, settings);
#else
  webkit_web_context_set_network_proxy_settings(context, mode, settings);
#endif
}

// Whether this machine can render the page with a GPU. Without a DRM render node (a virtual
// display, a server, a VM without GL) WebKit composites in software, which costs a core for a
// simple CSS animation; there the backend switches accelerated compositing off.
inline bool hasGpuRenderNode() {
  if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
      software && *software && std::string(software) != "0") {
    return false;
  }
  glob_t found{};
  bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

// WebKit opens speculative connections to the origin of a link the person follows, before the
// policy question; the window hands such links to the desktop instead, so no connection may be
// opened for them.
inline void disableSpeculativeConnections(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    std::string id = webkit_feature_get_identifier(feature);
    if (id == "LinkPreconnect" || id == "LinkDNSPrefetch" || id == "LinkPreconnectEarlyHints") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
#else
  (void)settings;
#endif
}

// The policy error of a load that a content filter blocked; WebKitGTK gives it no name.
inline constexpr int kContentFilterBlockedError = 104;

// Without a GPU, WebKit's DMA-BUF renderer has no GPU buffers to share, and setting it up held the
// loading page back by about 35 ms at every start (measured under Xvfb with software GL); its
// other renderer draws the same pages. So that one is chosen there, before WebKit starts. A
// person's own setting of the variable wins, and what the program starts keeps the person's
// environment. Before any other thread runs: it changes the environment.
inline void chooseRendererBeforeWebKitStarts() {
  if (!hasGpuRenderNode()) setOwnDefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

inline void applyRenderingPolicy(WebKitSettings* settings) {
  if (!hasGpuRenderNode()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace qb::platform::gtk::compat
