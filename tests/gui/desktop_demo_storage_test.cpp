// The bundled demo server keeps its port across runs, so its page's storage (localStorage,
// which belongs to the page's origin, port included) is still there at the next start: the real
// quillbay program started twice in one home under Xvfb, each run quit as the desktop asks.
#include <signal.h>

#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

TEST(DemoStorage, ThePagesStorageSurvivesARestartOnTheKeptPort) {
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(200);
  std::string firstAddress;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Host app(kProgram, {});
    ASSERT_GT(app.pid(), 0);
    // The page counts its openings in its own storage and says the count to the server.
    const std::string opened = "GET /TOKEN/opened?count=" + std::to_string(run) + " ";
    ASSERT_TRUE(
        pumpUntil([&] { return readFile(windowLogFile()).find(opened) != std::string::npos; }, 60))
        << readFile(windowLogFile());
    const std::string address = gui::demoServerAddress(windowLogFile());
    ASSERT_FALSE(address.empty());
    const std::string origin = address.substr(0, address.find('/', 7));
    if (run == 1) {
      firstAddress = address;
    } else {
      EXPECT_EQ(origin, firstAddress.substr(0, firstAddress.find('/', 7)));
    }
    EXPECT_EQ(readFile(home.path() + "/.hearthnest/demo-port"),
              origin.substr(origin.rfind(':') + 1) + "\n");
    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(app.waitForEnd(30));
    EXPECT_TRUE(WIFEXITED(app.status()) && WEXITSTATUS(app.status()) == 0) << app.status();
  }
}

}  // namespace
}  // namespace qb::test::desktop
