// The one place where the log files' places and the loading page are written out in full: every
// other test takes them from the product's own functions, so an edit of any of them must be
// deliberate and shows here.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/logs.h"
#include "tests/support/test_home.h"
#include "window/main_window.h"

namespace qb {
namespace {

TEST(FixedTexts, LogPlacesAndTheLoadingPageAreExactlyTheDocumentedOnes) {
  test::TemporaryHome home;
  EXPECT_EQ(logsDir(), home.path() + "/.hearthnest/logs");
  EXPECT_EQ(test::hostLogFile(), home.path() + "/.hearthnest/logs/host.log");
  setenv("HEARTHNEST_DATA_DIR", "", 1);
  EXPECT_EQ(test::hostLogFile(), home.path() + "/.hearthnest/logs/host.log");
  setenv("HEARTHNEST_DATA_DIR", "/srv/hearth data", 1);
  EXPECT_EQ(test::hostLogFile(), "/srv/hearth data/logs/host.log");
  unsetenv("HEARTHNEST_DATA_DIR");

  EXPECT_EQ(windowLogPath(), home.path() + "/Library/Logs/quillbay/window.log");

  EXPECT_STREQ(
      kLoadingPageHTML,
      "<!doctype html><meta charset=utf-8><title>quillbay is starting</title><style>html{color-"
      "scheme:light dark}body{font:22px "
      "-apple-system,sans-serif;background:#f4f5f7;color:#15181e;display:flex;flex-direction:"
      "column;gap:18px;align-items:center;justify-content:center;height:100vh;margin:0}@media("
      "prefers-color-scheme:dark){body{background:#111318;color:#eef0f4}}i{display:inline-block;"
      "width:12px;height:12px;border-radius:50%;margin:0 6px;border:2px solid currentColor;"
      "animation:s 1.2s infinite}i:nth-child(2){animation-delay:.2s}i:nth-child(3){animation-"
      "delay:.4s}@keyframes s{0%,100%{background:transparent}40%{background:currentColor}}</"
      "style><body aria-busy=true><div>Starting quillbay\xE2\x80\xA6 this can take a few "
      "seconds</div><div><i></"
      "i><i></i><i></i></div></body>");
}

}  // namespace
}  // namespace qb
