// The window with its menu bar: its frame, the application's menu items, and the quit and close
// keys, whose questions the delegate answers.
#include <gtest/gtest.h>

#include "platform/glib/frame_store.h"
#include "qb_version.h"
#include "tests/contract/page_driver.h"
#include "tests/contract/window_driver.h"
#include "tests/support/test_home.h"

namespace qb::test::contract {
namespace {

constexpr const char* kLoadingPage = "<!doctype html><title>loading</title><body>starting</body>";

// The main window as the controller makes it, with its page shown.
Stage showMainWindow(platform::Platform& platform, ContractDelegate& delegate) {
  Stage stage;
  stage.window = platform.makeWindow({0, 0, 1000, 640});
  stage.window->setTitle("quillbay");
  stage.window->setMinSize({800, 560});
  stage.window->center();
  stage.window->setFrameAutosaveName("gui test window");
  stage.view = &stage.window->createWebView({});
  stage.view->loadHTMLString(kLoadingPage);
  stage.window->makeKeyAndOrderFront();
  EXPECT_TRUE(serveUntil([&] { return !delegate.commits.empty(); }, 20));
  return stage;
}

// Contract: Platform::setMainMenu, Window::frame, Window::frameRectForContentRect,
// Window::miniaturize, Window::deminiaturize, Window::isMiniaturized
TEST(MenusAndKeys, TheFrameHoldsTheMenuBarAndTheMenusShowAboutAndMinimize) {
  TemporaryHome home;
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showMainWindow(platform, *delegate);
    auto page = PageDriver::make(stage);
    EXPECT_TRUE(stage.window->isVisible());
    const platform::Rect frame = stage.window->frame();
    EXPECT_EQ(frame.width, 1000);
    EXPECT_GT(frame.height, 640);  // the menu bar (a simulated title bar) is part of the frame
    EXPECT_EQ(stage.window->frameRectForContentRect({0, 0, 1000, 640}).height, frame.height);

    // Differs: the simulated application has no menus to choose from.
    if (backend().simulated) return;
    // The items with nothing to do here stay disabled; About shows the panel; Minimize
    // iconifies.
    auto desktop = Desktop::make(platform, false);
    EXPECT_EQ(desktop->menuItemEnabled("quillbay", "Hide Others"), false);
    EXPECT_EQ(desktop->menuItemEnabled("quillbay", "Show All"), false);
    EXPECT_EQ(page->aboutPanel(), (std::pair<std::string, std::string>{"quillbay", QB_VERSION}));
    page->chooseMenuItem("minimize");
    EXPECT_TRUE(stage.window->isMiniaturized());
    stage.window->deminiaturize();
    stage.window->makeKeyAndOrderFront();
    EXPECT_FALSE(stage.window->isMiniaturized());
  });
}

// Differs: the simulated window has no keys; its close button and terminate are the window's
// and the application's own cases.
// Contract: Platform::replyToApplicationShouldTerminate, Delegate::applicationShouldTerminate,
// Delegate::windowShouldClose, Delegate::windowWillClose, Window::setFrame,
// Window::setFrameAutosaveName, Window::saveFrameUsingName
TEST(MenusAndKeys, QuitAndCloseKeysAskTheDelegateAndTheFrameIsSavedAtTheClose) {
  if (backend().simulated) GTEST_SKIP() << "the simulated window has no keys";
  TemporaryHome home;
  auto delegate = std::make_shared<ContractDelegate>();
  platform::Rect savedFrame;
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showMainWindow(platform, *delegate);
    auto page = PageDriver::make(stage);

    // Ctrl+Q asks the delegate: a cancel keeps everything, a later answer waits for the reply.
    delegate->terminateReply = platform::TerminateReply::Cancel;
    page->pressKeys({"ctrl+q"});
    EXPECT_TRUE(serveUntil([&] { return delegate->count("should terminate") == 1; }, 10));
    delegate->terminateReply = platform::TerminateReply::Later;
    page->pressKeys({"ctrl+q"});
    EXPECT_TRUE(serveUntil([&] { return delegate->count("should terminate") == 2; }, 10));
    platform.replyToApplicationShouldTerminate(false);
    // Shows that neither answer ends anything: no terminate follows within the time.
    serveFor(0.3);
    EXPECT_EQ(delegate->count("will terminate"), 0);
    EXPECT_TRUE(stage.window->isVisible());

    // Ctrl+W asks windowShouldClose; "no" keeps the window.
    delegate->shouldClose = false;
    page->pressKeys({"ctrl+w"});
    EXPECT_TRUE(serveUntil([&] { return delegate->count("should close") == 1; }, 5));
    // Shows that the "no" keeps the window: it does not close within the time.
    serveFor(0.3);
    EXPECT_TRUE(stage.window->isVisible());
    EXPECT_EQ(delegate->count("will close"), 0);

    // Now it may close: the window closes, and its frame was saved.
    const platform::Rect moved{40, 30, 1010, 700};
    stage.window->setFrame(moved);
    EXPECT_TRUE(serveUntil([&] { return page->windowIsAt(moved); }, 10));
    savedFrame = stage.window->frame();
    delegate->shouldClose = true;
    page->pressKeys({"ctrl+w"});
    EXPECT_TRUE(serveUntil([&] { return delegate->count("will close") == 1; }, 5));
    EXPECT_FALSE(stage.window->isVisible());
    EXPECT_EQ(savedFrame, moved);
    EXPECT_EQ(platform::glib::loadFrame("gui test window"), savedFrame);
    // The frame can still be saved after the close.
    stage.window->saveFrameUsingName("after close");
    EXPECT_EQ(platform::glib::loadFrame("after close"), savedFrame);
  });
  EXPECT_EQ(delegate->count("should close"), 2);
  EXPECT_EQ(delegate->count("will close"), 1);
}

}  // namespace
}  // namespace qb::test::contract
