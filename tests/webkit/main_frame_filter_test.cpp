// The main frame's rules as the controller gives them to the web view, and the content filter
// every WebKit port makes of them (platform/webkit/main_frame_filter.h), checked with a model of
// WebKit's matching against the shared table of cases.
#include <gtest/gtest.h>

// GCC 12 warns about its own <regex> internals when built with the sanitizers (a false
// "may be used uninitialized" in std::function's move); only this file uses <regex>.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/webkit/main_frame_filter.h"
#include "tests/support/main_frame_cases.h"
#include "tests/window/window_fixture.h"

namespace qb {
namespace {

using platform::MainFrameRules;
using test::TemporaryHome;
using test::WindowRun;

// WebKit's reading of a content filter, for a top-frame document load of `url` as WebKit writes
// it: the rules in order, a block made undone by a later ignore-previous-rules.
bool filterAllows(const std::string& filterJSON, const std::string& url) {
  bool blocked = false;
  for (const auto& rule : nlohmann::json::parse(filterJSON)) {
    const auto& trigger = rule.at("trigger");
    auto lists = [&](const char* key, const char* value) {
      if (!trigger.contains(key)) return true;
      for (const auto& item : trigger.at(key)) {
        if (item == value) return true;
      }
      return false;
    };
    if (!lists("resource-type", "document") || !lists("load-context", "top-frame")) continue;
    auto flags = std::regex::ECMAScript;
    if (!trigger.value("url-filter-is-case-sensitive", false)) flags |= std::regex::icase;
    if (!std::regex_search(url, std::regex(trigger.at("url-filter").get<std::string>(), flags))) {
      continue;
    }
    std::string type = rule.at("action").at("type");
    if (type == "block") blocked = true;
    if (type == "ignore-previous-rules") blocked = false;
  }
  return !blocked;
}

TEST(Confinement, RulesAndTheirFilterAgreeWithTheNavigationTable) {
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  ASSERT_EQ(run.web().mainFrameRules(), MainFrameRules{});
  std::string before = platform::webkit::mainFrameFilterJSON(*run.web().mainFrameRules());
  ASSERT_TRUE(run.learnAddress());
  ASSERT_EQ(run.web().mainFrameRules(),
            (MainFrameRules{MainFrameRules::Origin{"http", "127.0.0.1", 8080}}));
  std::string after = platform::webkit::mainFrameFilterJSON(*run.web().mainFrameRules());

  for (const auto& c : test::kMainFrameCases) {
    std::string url = test::fillCase(c.url, 8080, 8081, "r1");
    std::string written = test::fillCase(c.written ? c.written : c.url, 8080, 8081, "r1");
    SCOPED_TRACE(std::string(c.name) + ": " + url);
    EXPECT_EQ(run.controller->isOurs(url), c.ours);
    EXPECT_EQ(filterAllows(after, written), c.ours);
    bool pageOwn = url.rfind("about:", 0) == 0 || url.rfind("data:", 0) == 0;
    EXPECT_EQ(filterAllows(before, written), pageOwn);
  }
  EXPECT_TRUE(filterAllows(before, "blob:http://127.0.0.1:8080/5f0c"));
  EXPECT_TRUE(filterAllows(after, "blob:http://127.0.0.1:8080/5f0c"));
}

TEST(Confinement, FilterNamesTheServerAsWebKitWritesIt) {
  using platform::webkit::mainFrameFilterJSON;
  // WebKit leaves out the default port: the server's own URLs on port 80 have none.
  std::string port80 = mainFrameFilterJSON({MainFrameRules::Origin{"http", "127.0.0.1", 80}});
  EXPECT_TRUE(filterAllows(port80, "http://127.0.0.1/tok/"));
  EXPECT_FALSE(filterAllows(port80, "http://127.0.0.1:8080/tok/"));
  EXPECT_FALSE(filterAllows(port80, "http://127.0.0.10/tok/"));
  // Dots are literal, and the host is matched exactly, in its case.
  std::string server = mainFrameFilterJSON({MainFrameRules::Origin{"http", "127.0.0.1", 8080}});
  EXPECT_FALSE(filterAllows(server, "http://127a0b0c1:8080/"));
  EXPECT_FALSE(filterAllows(server, "http://x.127.0.0.1:8080/"));
  EXPECT_FALSE(filterAllows(server, "http://evil/?http://127.0.0.1:8080/"));
  EXPECT_FALSE(filterAllows(server, "HTTP://127.0.0.1:8080/"));
  EXPECT_FALSE(filterAllows(server, "javascript:alert(1)"));
}

}  // namespace
}  // namespace qb
