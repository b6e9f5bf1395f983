// The page's notifications in a real window under Xvfb, with the controller deciding and a
// notification service of the test's own on the session bus (the freedesktop one GLib's
// notifications use there): the request of an outside inner frame refused, the server's page
// allowed on a click and its notification on the desktop with its title and body under the
// application's id, its activation bringing the window forward and giving the page its click, one
// the page closes taken off the desktop, and a data: page in the main frame refused.
#include <cstdlib>

#include "host/qb_delegate.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

// A button over the page's top left corner that asks for the permission and says the answer in
// the title; the server's shows a notification once allowed.
std::string askingButton(const std::string& tag, bool notify) {
  return "const b = document.createElement('button'); b.id = 'ask'; b.textContent = 'ask';"
         "b.style = 'position: fixed; left: 0; top: 0; width: 300px; height: 120px';"
         "b.onclick = () => Notification.requestPermission().then(p => {"
         "  document.title = '" +
         tag + ":' + p;" +
         (notify ? "  if (p !== 'granted') return;"
                   "  window.shown = new Notification('Build finished',"
                   "      {body: 'notebook.ipynb ran in 12 s'});"
                   "  shown.onclick = () => { document.title = 'clicked'; };"
                 : "") +
         "});"
         "document.body.appendChild(b);";
}

std::vector<nlohmann::json> calls(const std::string& record, const std::string& name) {
  std::vector<nlohmann::json> found;
  for (const auto& entry : recordOf(record)) {
    if (entry.value("call", "") == name) found.push_back(entry);
  }
  return found;
}

TEST(PageNotifications, TheServersPageNotifiesTheDesktopAndOthersAreRefused) {
  TemporaryHome home;
  installRecordingHandler(home.path());
  const std::string record = home.path() + "/notifications.jsonl";
  FixtureServer service("notification_server.py", {record});
  ASSERT_EQ(service.firstLine(), "ready");
  ServerPageRun run(home.path());
  Watchdog watchdog(200);

  run.play([&] {
    auto window = [&] { return run.window(); };

    // An outside inner frame over the corner asks: refused (WebKit's own rule), nothing shown.
    const std::string outside =
        "http://127.0.0.1:" + readFile(home.path() + "/outside-port") + "/frame?js=" +
        urlEncoded(askingButton("frame", false) +
                   "new MutationObserver(() => parent.postMessage(document.title, '*'))"
                   ".observe(document.querySelector('title'), {childList: true});");
    runScript(window(),
              "addEventListener('message', e => { document.title = e.data; });"
              "const f = document.createElement('iframe'); f.id = 'frame';"
              "f.src = " +
                  jsString(outside) +
                  "; f.style = 'position: fixed; left: 0; top: 0; width: 400px;"
                  " height: 200px; border: 0'; document.body.appendChild(f);"
                  "f.onload = () => { document.title = 'frame loaded'; };");
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window()) == "frame loaded"; }, 15));
    clickElement(window(), "frame");
    EXPECT_TRUE(pumpUntil([&] { return pageTitle(window()) == "frame:denied"; }, 15))
        << pageTitle(window());

    // The server's page asks on a click: allowed, and its notification reaches the desktop as
    // the application's.
    runScript(window(),
              "document.getElementById('frame').remove();" + askingButton("server", true));
    clickElement(window(), "ask");
    ASSERT_TRUE(pumpUntil([&] { return !calls(record, "Notify").empty(); }, 15))
        << pageTitle(window());
    EXPECT_EQ(pageTitle(window()), "server:granted");
    const nlohmann::json notify = calls(record, "Notify").front();
    EXPECT_EQ(notify.value("summary", ""), "Build finished") << notify.dump();
    EXPECT_EQ(notify.value("body", ""), "notebook.ipynb ran in 12 s") << notify.dump();
    EXPECT_NE(notify["hints"].value("desktop-entry", "").find("org.quillbay.Host"),
              std::string::npos)
        << notify.dump();
    EXPECT_NE(notify["hints"].value("image-path", "").find("org.quillbay.Host"), std::string::npos)
        << notify.dump();
    EXPECT_TRUE(notify["actions"].is_array() && !notify["actions"].empty() &&
                notify["actions"][0] == "default")
        << notify.dump();

    // The person clicks it while the window is minimised.
    window()->miniaturize();
    const std::string id = std::to_string(notify["id"].get<unsigned>());
    ASSERT_EQ(runTool({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                       "--object-path", "/org/freedesktop/Notifications", "--method",
                       "org.quillbay.TestNotifications.Invoke", id, "default"}),
              0);
    EXPECT_TRUE(pumpUntil([&] { return pageTitle(window()) == "clicked"; }, 15))
        << pageTitle(window());
    EXPECT_FALSE(window()->isMiniaturized());

    // One the page closes leaves the desktop (an activated one is gone already, as the service
    // closes it).
    runScript(window(), "window.second = new Notification('Second', {body: 'to be closed'})");
    ASSERT_TRUE(pumpUntil([&] { return calls(record, "Notify").size() == 2; }, 15));
    const unsigned secondId = calls(record, "Notify")[1]["id"].get<unsigned>();
    EXPECT_NE(secondId, notify["id"].get<unsigned>());
    runScript(window(), "second.close()");
    ASSERT_TRUE(pumpUntil([&] { return !calls(record, "CloseNotification").empty(); }, 15));
    EXPECT_EQ(calls(record, "CloseNotification").front().value("id", 0u), secondId);

    // A data: page in the main frame, which the navigation rules let in, asks on a click:
    // refused, and nothing more reaches the desktop.
    webkit_web_view_load_uri(window()->webView()->view(),
                             ("data:text/html,<title>data page</title><body><script>" +
                              urlEncoded(askingButton("data", true)) + "</script>")
                                 .c_str());
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window()) == "data page"; }, 15));
    clickElement(window(), "ask");
    EXPECT_TRUE(pumpUntil([&] { return pageTitle(window()) == "data:denied"; }, 15))
        << pageTitle(window());
    EXPECT_EQ(calls(record, "Notify").size(), 2u);
  });
}

}  // namespace
}  // namespace qb::test::gui
