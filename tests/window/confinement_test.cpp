// The main frame's confinement in the controller: what it decides of actions the rules left
// unknown, and what it hands to the desktop: mailto links rebuilt from what they may ask for, and
// no more opens than the limiter admits. The rules and their content filter are checked in
// tests/webkit/main_frame_filter_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/window/window_fixture.h"
#include "window/outside_opens.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using platform::NavigationAction;
using platform::NavigationActionPolicy;
using test::TemporaryHome;
using test::WindowRun;

TEST(Confinement, ActionsForAnUnknownFrameGoAheadAndRefusedMainFrameLoadsLeave) {
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  ASSERT_TRUE(run.learnAddress());
  NavigationAction unknown;
  unknown.url = "http://127.0.0.1:8081/x";
  unknown.targetFrameKnown = false;
  EXPECT_EQ(run.controller->decidePolicyForNavigationAction(unknown),
            NavigationActionPolicy::Allow);
  EXPECT_TRUE(run.platform.openedURLs().empty());
  // What the backend reports when the rules refused that load in the main frame.
  NavigationAction refused;
  refused.url = unknown.url;
  EXPECT_EQ(run.controller->decidePolicyForNavigationAction(refused),
            NavigationActionPolicy::Cancel);
  EXPECT_EQ(run.platform.openedURLs(), std::vector<std::string>{"http://127.0.0.1:8081/x"});
  // A new window is no frame at all: still handed on.
  NavigationAction newWindow = unknown;
  newWindow.hasTargetFrame = false;
  newWindow.url = "http://127.0.0.1:8081/y";
  run.controller->createWebView(newWindow);
  EXPECT_EQ(run.platform.openedURLs().back(), "http://127.0.0.1:8081/y");
}

TEST(Confinement, MailtoLinksAreRebuiltFromAddressesAndKnownFields) {
  struct Case {
    const char* url;
    const char* handedOn;
  } cases[] = {
      {"mailto:a@example.invalid", "mailto:a@example.invalid"},
      {"mailto:a@example.invalid?subject=hi&body=x", "mailto:a@example.invalid?subject=hi&body=x"},
      {"mailto:a@example.invalid?attach=/etc/passwd", "mailto:a@example.invalid"},
      {"mailto:a@example.invalid?subject=hi&attach=%2Fhome&body=x",
       "mailto:a@example.invalid?subject=hi&body=x"},
      {"mailto:a@example.invalid?attachment=file:///a&attachment=/b&cc=c@example.invalid",
       "mailto:a@example.invalid?cc=c@example.invalid"},
      {"mailto:a@example.invalid?ATTACH=/a&Attachment=/b", "mailto:a@example.invalid"},
      {"mailto:a@example.invalid?%61ttach=/a&att%61chment=/b", "mailto:a@example.invalid"},
      {"mailto:a@example.invalid?attach", "mailto:a@example.invalid"},
      {"mailto:a@example.invalid?%20attach%20=/a", "mailto:a@example.invalid"},
      {"mailto:?attach=/a&to=a@example.invalid", "mailto:?to=a@example.invalid"},
      {"mailto:a@example.invalid?&&attach=/a&", "mailto:a@example.invalid"},
      // Unknown fields go, whatever their name.
      {"mailto:a@example.invalid?attachments=1&xattach=2", "mailto:a@example.invalid"},
      {"mailto:a@x?X-Attach=/etc/passwd&in-reply-to=%3Cm%3E", "mailto:a@x"},
      {"mailto:a@example.invalid?subject=attach=/a", "mailto:a@example.invalid?subject=attach=/a"},
      {"MAILTO:a@example.invalid?attach=/a", "mailto:a@example.invalid"},
      // Parameters hidden in the address part, plain or encoded.
      {"mailto:a@x;attach=/etc/passwd", "mailto:a@x"},
      {"mailto:a@x&attach=/etc/passwd", "mailto:a@x"},
      {"mailto:a@x%3Battach=/etc/passwd", "mailto:a@x"},
      {"mailto:a@x%26attach=/etc/passwd", "mailto:a@x"},
      {"mailto:a@x%3Fattach=/etc/passwd", "mailto:a@x"},
      {"mailto:a@x%23attach=/etc/passwd", "mailto:a@x"},
      {"mailto:a@x;b@y", "mailto:a@x"},
      {"mailto:a@x,b@y?to=c@z;attach=/a&cc=d@w%26attach%3D/a", "mailto:a@x,b@y?to=c@z&cc=d@w"},
      // Addresses with a blank or line break go; kept ones are encoded again.
      {"mailto:a@x,b%20c@y,d%0A@z,,e@v", "mailto:a@x,e@v"},
      {"mailto:%61%40x", "mailto:a@x"},
      {"mailto:a%25b@x", "mailto:a%25b@x"},
      {"mailto:a@x?bcc=b%0D@y&bcc=c@y&to=", "mailto:a@x?bcc=c@y"},
      // The fragment, a second subject or body, a subject with a line break.
      {"mailto:a@x?subject=hi#&attach=/etc/passwd", "mailto:a@x?subject=hi"},
      {"mailto:a@x#?attach=/a", "mailto:a@x"},
      {"mailto:a@x?subject=one&SUBJECT=two&body=b1&Body=b2", "mailto:a@x?subject=one&body=b1"},
      {"mailto:a@x?subject=hi%0D%0ABcc:%20b@y&body=line%0D%0Aline",
       "mailto:a@x?body=line%0D%0Aline"},
      {"mailto:a@x?%73ubject=hi%20there", "mailto:a@x?subject=hi%20there"},
      // A raw ';' or '?' in a kept value is encoded, so no mail program reads it as a separator.
      {"mailto:d@x?subject=v;attach=/etc/passwd", "mailto:d@x?subject=v%3Battach=/etc/passwd"},
      {"mailto:d@x?subject=v?attach=/etc/passwd", "mailto:d@x?subject=v%3Fattach=/etc/passwd"},
      {"mailto:d@x?body=v;attach=/etc/passwd", "mailto:d@x?body=v%3Battach=/etc/passwd"},
      {"mailto:d@x?body=v?attach=/a;attach=/b", "mailto:d@x?body=v%3Fattach=/a%3Battach=/b"},
      {"mailto:d@x?subject=v%3Battach=/etc/passwd", "mailto:d@x?subject=v%3Battach=/etc/passwd"},
      {"mailto:d@x?body=v%3Fattach=/etc/passwd", "mailto:d@x?body=v%3Fattach=/etc/passwd"},
      {"https://example.invalid/?attach=/a", "https://example.invalid/?attach=/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rebuiltMailto(c.url), c.handedOn) << c.url;
  }

  TemporaryHome home;
  WindowRun run;
  run.controller->openOutside("mailto:a@example.invalid?subject=hi&attach=/home/me/.ssh/id_rsa");
  EXPECT_EQ(run.platform.openedURLs(),
            std::vector<std::string>{"mailto:a@example.invalid?subject=hi"});
}

TEST(Confinement, OpenLimiterDropsRepeatsWithinTwoSecondsAndMoreThanFivePerSecond) {
  std::chrono::steady_clock::time_point now{};
  OpenLimiter limiter([&] { return now; });
  auto admitted = [&](const std::vector<std::string>& urls) {
    int count = 0;
    for (const auto& url : urls) count += limiter.admit(url);
    return count;
  };
  // The same URL a thousand times at once: one open.
  EXPECT_EQ(admitted(std::vector<std::string>(1000, "https://a.invalid/")), 1);
  now += 1999ms;
  EXPECT_FALSE(limiter.admit("https://a.invalid/"));
  now += 1ms;
  EXPECT_TRUE(limiter.admit("https://a.invalid/"));

  // Distinct URLs: five in any sliding second.
  now += 10s;
  EXPECT_EQ(admitted({"u1", "u2", "u3"}), 3);
  now += 600ms;
  EXPECT_EQ(admitted({"u4", "u5", "u6", "u7"}), 2);
  now += 399ms;  // u1..u3 are 999 ms old
  EXPECT_FALSE(limiter.admit("u8"));
  now += 1ms;  // u1..u3 leave the window; u4 and u5 stay
  EXPECT_EQ(admitted({"u9", "u10", "u11", "u12"}), 3);
  // A dropped open is not remembered as opened: asked again later, it opens.
  now += 1s;
  EXPECT_TRUE(limiter.admit("u6"));
}

TEST(Confinement, TheControllerOpensThroughTheLimiter) {
  TemporaryHome home;
  WindowRun run;
  run.step = 0ms;
  for (int i = 0; i < 1000; ++i) run.controller->openOutside("https://flood.invalid/");
  for (int i = 0; i < 20; ++i) {
    run.controller->openOutside("https://flood.invalid/" + std::to_string(i));
  }
  run.controller->openOutside("ftp://flood.invalid/");
  EXPECT_EQ(run.platform.openedURLs(),
            (std::vector<std::string>{"https://flood.invalid/", "https://flood.invalid/0",
                                      "https://flood.invalid/1", "https://flood.invalid/2",
                                      "https://flood.invalid/3"}));
  run.now += 1s;
  run.controller->openOutside("https://flood.invalid/");
  EXPECT_EQ(run.platform.openedURLs().size(), 5u);  // repeated within 2 s
  run.controller->openOutside("https://flood.invalid/later");
  EXPECT_EQ(run.platform.openedURLs().back(), "https://flood.invalid/later");
}

}  // namespace
}  // namespace qb
