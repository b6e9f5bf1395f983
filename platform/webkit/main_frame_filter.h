// The main frame's rules (platform::MainFrameRules) as a WebKit content filter: content-blocker
// JSON that refuses every top-frame document load, then lets through what the rules allow; and
// refuses every hyperlink-auditing ping, which WebKitGTK sends whatever its settings say (a
// link's ping would reach its address although the host refuses the click).
// WebKit checks it before a request leaves, and matches the URL as WebKit writes it (scheme and
// host in lower case, no default port, user info kept), so the rules are written for that form.
// Plain C++, shared by every WebKit port (WKWebView's content rule lists read the same format),
// so that a unit test can check the rules against the navigation table.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace qb::platform::webkit {

// `text` as a literal in a content filter's regular expression.
inline std::string filterLiteral(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (std::string_view("\\^$.*+?()[]{}|").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The start of every URL of the allowed origin, as a content filter's regular expression.
inline std::string allowedOriginPattern(const MainFrameRules::Origin& origin) {
  // WebKit leaves out the scheme's default port, so the server's own URLs have none there.
  bool defaultPort = origin.scheme == "http" && origin.port == 80;
  return "^" + filterLiteral(origin.scheme) + "://([^/@]*@)?" + filterLiteral(origin.host) +
         (defaultPort ? std::string() : ":" + std::to_string(origin.port)) + "/";
}

inline std::string mainFrameFilterJSON(const MainFrameRules& rules) {
  auto topFrameDocuments = [](const std::string& pattern) {
    return nlohmann::json{{"url-filter", pattern},
                          {"url-filter-is-case-sensitive", true},
                          {"resource-type", {"document"}},
                          {"load-context", {"top-frame"}}};
  };
  nlohmann::json filter = nlohmann::json::array();
  filter.push_back({{"trigger", topFrameDocuments(".*")}, {"action", {{"type", "block"}}}});
  std::vector<std::string> allowed = {"^about:", "^blob:", "^data:"};
  if (rules.allowed) allowed.push_back(allowedOriginPattern(*rules.allowed));
  for (const auto& pattern : allowed) {
    filter.push_back(
        {{"trigger", topFrameDocuments(pattern)}, {"action", {{"type", "ignore-previous-rules"}}}});
  }
  // Last, so that nothing above lets a ping through.
  filter.push_back({{"trigger", {{"url-filter", ".*"}, {"resource-type", {"ping"}}}},
                    {"action", {{"type", "block"}}}});
  return filter.dump();
}

}  // namespace qb::platform::webkit
