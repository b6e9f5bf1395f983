#include <algorithm>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/window/window_fixture.h"
#include "window/url_parts.h"

namespace qb {
namespace {

using platform::NavigationAction;
using platform::NavigationActionPolicy;
using platform::NavigationError;
using platform::NavigationResponse;
using platform::NavigationResponsePolicy;
using test::TemporaryHome;
using test::WindowRun;

TEST(UrlParts, SchemeHostAndExplicitPort) {
  struct Case {
    const char* url;
    std::optional<std::string> scheme, host;
    std::optional<int> port;
  } cases[] = {
      {"http://127.0.0.1:8080/tok/", "http", "127.0.0.1", 8080},
      {"http://127.0.0.1/", "http", "127.0.0.1", std::nullopt},
      {"http://127.0.0.1:/x", "http", "127.0.0.1", std::nullopt},
      {"http://127.0.0.1:080/", "http", "127.0.0.1", 80},
      {"http://127.0.0.1:8080?q=1", "http", "127.0.0.1", 8080},
      {"http://127.0.0.1:8080#top", "http", "127.0.0.1", 8080},
      {"http://user:pw@127.0.0.1:8080/", "http", "127.0.0.1", 8080},
      {"http://a@b@127.0.0.1:9/", "http", "127.0.0.1", 9},
      {"http://127.0.0.1:8080@example.invalid/", "http", "example.invalid", std::nullopt},
      {"http://example.invalid\\@127.0.0.1:8080/", "http", "example.invalid", std::nullopt},
      {"http://[::1]:8080/", "http", "[::1]", 8080},
      {"http://[::1]/", "http", "[::1]", std::nullopt},
      {"http://[::1", "http", std::nullopt, std::nullopt},
      {"http://127.0.0.1:80x/", "http", "127.0.0.1", std::nullopt},
      {"http://127.0.0.1:65536/", "http", "127.0.0.1", std::nullopt},
      {"http://127.0.0.1:99999999999999999999999/", "http", "127.0.0.1", std::nullopt},
      {"HTTP://Example.COM:1/", "HTTP", "Example.COM", 1},
      {"http://", "http", std::nullopt, std::nullopt},
      {"http:127.0.0.1:8080/", "http", std::nullopt, std::nullopt},
      {"mailto:someone@example.invalid", "mailto", std::nullopt, std::nullopt},
      {"about:blank", "about", std::nullopt, std::nullopt},
      {"data:text/html,<p>:</p>", "data", std::nullopt, std::nullopt},
      {"blob:http://127.0.0.1:8080/5f0c", "blob", std::nullopt, std::nullopt},
      {"quillbay://join/qb2-abc", "quillbay", "join", std::nullopt},
      {"/relative:path", std::nullopt, std::nullopt, std::nullopt},
      {"1http://x/", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    UrlParts parts = parseUrlParts(c.url);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port ? std::optional<int>(*parts.port) : std::nullopt, c.port);
  }
}

NavigationAction mainFrameLink(const std::string& url) {
  NavigationAction action;
  action.url = url;
  return action;
}

NavigationAction subFrameLoad(const std::string& url) {
  NavigationAction action = mainFrameLink(url);
  action.targetIsMainFrame = false;
  return action;
}

NavigationAction newWindowRequest(const std::string& url) {
  NavigationAction action = mainFrameLink(url);
  action.hasTargetFrame = false;
  action.targetIsMainFrame = false;
  return action;
}

struct NavigationCase {
  const char* name;
  NavigationAction action;
  NavigationActionPolicy policy;
  bool handedToSystem;
};

void expectDecisions(WindowRun& run, const std::vector<NavigationCase>& cases) {
  for (const NavigationCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t opened = run.platform.openedURLs().size();
    EXPECT_EQ(run.controller->decidePolicyForNavigationAction(c.action), c.policy);
    std::vector<std::string> expected;
    if (c.handedToSystem) expected.push_back(*c.action.url);
    EXPECT_EQ(std::vector<std::string>(run.platform.openedURLs().begin() + opened,
                                       run.platform.openedURLs().end()),
              expected);
  }
}

using enum NavigationActionPolicy;

TEST(Navigation, BeforeTheAddressIsKnownOnlyThePagesOwnContentLoads) {
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  NavigationAction download = mainFrameLink("http://127.0.0.1:8080/tok/file.zip");
  download.shouldPerformDownload = true;
  NavigationAction noURL;
  expectDecisions(
      run, {
               {"no URL (the loading page)", noURL, Allow, false},
               {"about", mainFrameLink("about:blank"), Allow, false},
               {"data", mainFrameLink("data:text/html,hi"), Allow, false},
               {"blob", mainFrameLink("blob:null/1234"), Allow, false},
               {"server-looking http", mainFrameLink("http://127.0.0.1:8080/tok/"), Cancel, true},
               {"sub-frame", subFrameLoad("http://elsewhere.invalid/"), Allow, false},
               {"download", download, Download, false},
           });
}

TEST(Navigation, UnderAutomationNothingIsOpenedOutsideAndTheWindowLogSaysWhat) {
  TemporaryHome home;
  WindowRun run([](HostSettings& settings) { settings.underAutomation = true; });
  run.controller->openWindowLog();
  run.controller->makeWindow();
  ASSERT_TRUE(run.learnAddress());
  EXPECT_TRUE(run.web().configuration().controlledByAutomation);
  EXPECT_EQ(
      run.controller->decidePolicyForNavigationAction(mainFrameLink("https://example.invalid/")),
      Cancel);
  run.controller->createWebView(newWindowRequest("https://example.invalid/new"));
  EXPECT_TRUE(run.platform.openedURLs().empty());
  const std::string log = test::readFile(test::windowLogFile());
  EXPECT_NE(log.find("[window] under automation, not opened: https://example.invalid/\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[window] under automation, not opened: https://example.invalid/new\n"),
            std::string::npos)
      << log;
  const auto messages = test::hostLogMessages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "started under automation"), 1);
}

TEST(Navigation, WithTheAddressKnownOnlyTheServersHostAndPortLoadInside) {
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  ASSERT_TRUE(run.learnAddress());
  NavigationAction download = mainFrameLink("http://elsewhere.invalid/file.zip");
  download.shouldPerformDownload = true;
  expectDecisions(
      run, {
               {"the base URL", mainFrameLink("http://127.0.0.1:8080/tok/"), Allow, false},
               {"another path", mainFrameLink("http://127.0.0.1:8080/other/x?y#z"), Allow, false},
               {"port with a leading zero", mainFrameLink("http://127.0.0.1:08080/"), Allow, false},
               {"another port", mainFrameLink("http://127.0.0.1:8081/tok/"), Cancel, true},
               {"no port", mainFrameLink("http://127.0.0.1/tok/"), Cancel, true},
               {"localhost", mainFrameLink("http://localhost:8080/tok/"), Cancel, true},
               {"IPv6 loopback", mainFrameLink("http://[::1]:8080/tok/"), Cancel, true},
               {"server as user info", mainFrameLink("http://127.0.0.1:8080@example.invalid/"),
                Cancel, true},
               {"user info before the server", mainFrameLink("http://me@127.0.0.1:8080/tok/"),
                Allow, false},
               {"https", mainFrameLink("https://127.0.0.1:8080/tok/"), Cancel, true},
               {"upper-case scheme", mainFrameLink("HTTP://127.0.0.1:8080/tok/"), Cancel, false},
               {"outside site", mainFrameLink("https://example.invalid/"), Cancel, true},
               {"sub-frame elsewhere", subFrameLoad("https://example.invalid/"), Allow, false},
               {"new window to a server page", newWindowRequest("http://127.0.0.1:8080/tok/"),
                Allow, false},
               {"new window elsewhere", newWindowRequest("https://example.invalid/"), Cancel, true},
               {"mailto", mainFrameLink("mailto:someone@example.invalid"), Cancel, true},
               {"ftp", mainFrameLink("ftp://example.invalid/f"), Cancel, false},
               {"file", mainFrameLink("file:///etc/passwd"), Cancel, false},
               {"invite link", mainFrameLink("quillbay://join/qb2-abc"), Cancel, false},
               {"javascript", mainFrameLink("javascript:alert(1)"), Cancel, false},
               {"download elsewhere", download, Download, false},
           });
}

TEST(Navigation, ResponsesTheViewCannotShowBecomeDownloads) {
  TemporaryHome home;
  WindowRun run;
  NavigationResponse response;
  response.url = "http://127.0.0.1:8080/tok/a.zip";
  for (bool mainFrame : {true, false}) {
    response.isMainFrame = mainFrame;
    response.canShowMIMEType = true;
    EXPECT_EQ(run.controller->decidePolicyForNavigationResponse(response),
              NavigationResponsePolicy::Allow);
    response.canShowMIMEType = false;
    EXPECT_EQ(run.controller->decidePolicyForNavigationResponse(response),
              NavigationResponsePolicy::Download);
  }
}

// The server asks for a file with Content-Disposition: shown in place, it would replace the page.
TEST(Navigation, AttachmentsBecomeDownloadsInEveryFrameWhateverTheirType) {
  TemporaryHome home;
  WindowRun run;
  struct Case {
    std::optional<std::string> disposition;
    bool download;
  } cases[] = {
      {"attachment", true},   {"ATTACHMENT", true},  {"  Attachment\t", true},
      {"inline", false},      {"", false},           {"attachment foo", false},
      {"attachments", false}, {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition.value_or("(none)"));
    for (bool mainFrame : {true, false}) {
      NavigationResponse response;
      response.url = "http://127.0.0.1:8080/tok/notebook.json";
      response.isMainFrame = mainFrame;
      response.canShowMIMEType = true;
      response.contentDisposition = c.disposition;
      EXPECT_EQ(run.controller->decidePolicyForNavigationResponse(response),
                c.download ? NavigationResponsePolicy::Download : NavigationResponsePolicy::Allow);
      // What the view can't show stays a download, whatever the header says.
      response.canShowMIMEType = false;
      EXPECT_EQ(run.controller->decidePolicyForNavigationResponse(response),
                NavigationResponsePolicy::Download);
    }
  }
}

TEST(Navigation, NewWindowsNeverOpenAndOnlyWebAndMailLinksLeave) {
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  for (const char* url : {"http://127.0.0.1:8080/tok/", "https://example.invalid/",
                          "mailto:a@example.invalid", "ftp://example.invalid/", "about:blank"}) {
    run.controller->createWebView(newWindowRequest(url));
  }
  run.controller->createWebView(NavigationAction{});
  EXPECT_EQ(run.platform.openedURLs(),
            (std::vector<std::string>{"http://127.0.0.1:8080/tok/", "https://example.invalid/",
                                      "mailto:a@example.invalid"}));
}

TEST(Navigation, OpenLinkLoadsOnlyTheServersOwnLinksInTheView) {
  struct Case {
    const char* link;
    bool inView;
  } cases[] = {
      {"http://127.0.0.1:8080/tok/notebooks/a.ipynb", true},
      {"http://127.0.0.1:8080/other/path#top", true},
      {"https://127.0.0.1:8080/tok/", false},
      {"http://127.0.0.1:8081/tok/", false},
      {"http://localhost:8080/tok/", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"mailto:a@example.invalid", false},
  };
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  // Before the address is known, no link is the server's.
  EXPECT_FALSE(run.controller->mayOpenLinkInView(cases[0].link));
  ASSERT_TRUE(run.learnAddress());
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.link);
    EXPECT_EQ(run.controller->mayOpenLinkInView(entry.link), entry.inView);
    const size_t loads = run.web().urlHistory().size();
    run.controller->openLinkInView(entry.link);
    EXPECT_EQ(run.web().urlHistory().size(), loads + (entry.inView ? 1 : 0));
    if (entry.inView) {
      EXPECT_EQ(run.web().loadedURL(), entry.link);
    }
  }
  EXPECT_TRUE(run.platform.openedURLs().empty());
}

TEST(Navigation, StoppedWebProcessBeforeTheAddressOnlyLogs) {
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  run.controller->webViewWebContentProcessDidTerminate();
  EXPECT_NE(test::hostLogText().find(
                " [mac app] the page's web process stopped; loading the page again\n"),
            std::string::npos);
  EXPECT_TRUE(run.web().loadedHTML());
  EXPECT_TRUE(run.web().urlHistory().empty());
}

TEST(Navigation, StoppedWebProcessReloadsTheServersBaseAddress) {
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  ASSERT_TRUE(run.learnAddress());
  run.web().loadURL("http://127.0.0.1:8080/tok/projects/7");
  // Even with another page of the server's showing.
  ASSERT_TRUE(run.platform.runUntil(
      [&] { return run.controller->committedURL() == "http://127.0.0.1:8080/tok/projects/7"; }, 5));
  run.controller->webViewWebContentProcessDidTerminate();
  run.controller->webViewWebContentProcessDidTerminate();
  EXPECT_EQ(run.web().loadedURL(), test::kServerURL);
  ASSERT_GE(run.web().urlHistory().size(), 2u);
  EXPECT_EQ(run.web().urlHistory().back(), test::kServerURL);
  EXPECT_EQ(run.web().urlHistory()[run.web().urlHistory().size() - 2], test::kServerURL);
}

TEST(Navigation, FailedLoadsAreLoggedUnlessCancelled) {
  TemporaryHome home;
  WindowRun run;
  run.controller->didFailNavigation({"WebKitNetworkError", 302, true});
  run.controller->didFailProvisionalNavigation({"WebKitNetworkError", 302, true});
  run.controller->didFailNavigation({"WebKitNetworkError", -999, false});
  run.controller->didFailProvisionalNavigation({"g-io-error-quark", 39, false});
  run.controller->didFailProvisionalNavigation(
      {"WebKitPolicyError", std::numeric_limits<long>::min(), false});

  EXPECT_EQ(test::hostLogText().find("302"), std::string::npos);
  EXPECT_EQ(test::hostLogMessages(),
            (std::vector<std::string>{
                "page didn't load: WebKitNetworkError -999",
                "page didn't start loading: g-io-error-quark 39",
                "page didn't start loading: WebKitPolicyError -9223372036854775808",
            }));
}

}  // namespace
}  // namespace qb
