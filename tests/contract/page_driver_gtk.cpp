// The page's acts on the GTK backend: scripts in the real page, clicks and keys through the X
// server, pages from the page fixture on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/contract/page_driver.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::contract {
namespace {

namespace gtk = platform::gtk;
using gui::evaluate;
using gui::jsString;
using gui::pageTitle;
using gui::runScript;

// Acts on the real page in two ways: scripts put into it, and clicks, keys and drags sent through
// the X server. An act whose outcome comes later leaves it in document.title under a prefix such
// as "answer:", and the matching getter reads the title when polled, so two such acts must not
// overlap. The context menu calls share menu_: contextMenuOfLink finds the menu, and choosing from
// it or closing it ends its use.
class GtkPageDriver final : public PageDriver {
 public:
  explicit GtkPageDriver(Stage& stage)
      : window_(static_cast<gtk::GtkMainWindow*>(stage.window.get())) {
    // server_ is a member, so it was constructed before this body runs. A constructor can't use
    // ASSERT, so the test goes on after this failure.
    EXPECT_GT(server_.port(), 0) << "the page server did not start";
  }

  std::string url(const std::string& path) override { return server_.url(path); }
  std::string otherOriginURL(const std::string& path) override {
    return "http://localhost:" + std::to_string(server_.port()) + path;
  }
  std::string location() override { return evaluate(window_, "location.href"); }

  std::string title() override { return pageTitle(window_); }
  void scriptClosesWindow() override { runScript(window_, "window.close()"); }
  void scriptNavigates(const std::string& url) override {
    runScript(window_, "location.href = " + jsString(url));
  }
  void scriptOpensWindow(const std::string& url) override {
    // A script may not open windows by itself here: a link of the page's with a target does.
    runScript(window_, "{ const a = document.createElement('a'); a.target = '_blank'; a.href = " +
                           jsString(url) + "; document.body.appendChild(a); a.click(); }");
  }

  // Sets the title to "asking" and calls the dialog from a zero timeout, so the injected script
  // itself returns first. The dialog call then blocks the page's script until the sheet is
  // answered, and its value becomes the title "answer:...".
  void openDialog(Dialog dialog, const std::string& message,
                  const std::optional<std::string>& defaultText) override {
    std::string call;
    switch (dialog) {
      case Dialog::Alert:
        // alert() returns nothing, so the comma expression supplies 'done' once it has returned.
        call = "(alert(" + jsString(message) + "), 'done')";
        break;
      case Dialog::Confirm:
        call = "String(confirm(" + jsString(message) + "))";
        break;
      case Dialog::Prompt:
        // As JSON a typed null comes back in quotes, while a dismissed prompt gives a bare null,
        // so the two stay apart.
        call = "JSON.stringify(prompt(" + jsString(message) +
               (defaultText ? ", " + jsString(*defaultText) : "") + "))";
        break;
    }
    // The title, not a script's result: the page's process waits while the dialog is up.
    runScript(window_,
              "document.title = 'asking'; setTimeout(() => { document.title = 'answer:' + " + call +
                  "; }, 0)");
    // Until "asking" has been seen, the title may still hold the answer of an earlier dialog,
    // which answer() would take for this one's.
    ASSERT_TRUE(gui::pumpUntil([&] { return pageTitle(window_) == "asking"; }, 10));
  }
  std::optional<std::string> answer() override {
    const std::string title = pageTitle(window_);
    if (!title.starts_with("answer:")) return std::nullopt;
    // The prefix has seven characters: "answer:true" gives "true".
    return title.substr(7);
  }

  void answerSheet(bool returnKey, const std::optional<std::string>& typed) override {
    GtkWidget* dialog = gui::waitForDialog();
    ASSERT_NE(dialog, nullptr) << "no sheet shows";
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window_->gtkWindow());
    if (typed) {
      // Selects the text already in the field, so what is typed next takes its place.
      gui::pressKeys(dialog, {"ctrl+a"});
      if (!typed->empty()) gui::typeText(dialog, *typed);
    }
    gui::pressKeys(dialog, {returnKey ? "Return" : "Escape"});
    // Waits until the sheet is gone, or the next wait for a dialog could find this one again.
    EXPECT_TRUE(gui::pumpUntil([] { return gui::visibleDialog() == nullptr; }, 5));
  }

  void asksToStay() override {
    // Only a page the person has used may ask.
    gui::clickElement(window_, "here");
    // Confirms that the click counted as use of the page. hasBeenActive stays true from then on,
    // so the page may still ask at a later close.
    EXPECT_EQ(evaluate(window_, "String(navigator.userActivation.hasBeenActive)"), "true");
  }
  // In place before anything sent after it: the page's process runs its scripts in order.
  void hangs() override { runScript(window_, "for (;;) {}"); }

  void clickFileInput() override {
    // Clears a "picked:" title left by an earlier choice, which picked() would report at once.
    runScript(window_, "document.title = 'picker'");
    gui::clickElement(window_, "picker");
  }
  std::optional<std::string> picked() override {
    // No script here writes the "picked:" title: the page itself does once it has the files.
    const std::string title = pageTitle(window_);
    if (!title.starts_with("picked:")) return std::nullopt;
    return title.substr(7);
  }
  void download(const std::string& path) override {
    // `path` has no host, so it resolves against the page's own address. That is why the page must
    // come from the server.
    runScript(window_, "{ const a = document.createElement('a'); a.href = " + jsString(path) +
                           "; document.body.appendChild(a); a.click(); }");
  }
  std::string askNotificationPermission() override {
    runScript(window_,
              "{ document.title = 'asking';"
              "const b = document.createElement('button'); b.id = 'ask'; b.textContent = 'ask';"
              "b.style = 'position: fixed; left: 0; top: 0; width: 300px; height: 120px';"
              "b.onclick = () => Notification.requestPermission().then(p => {"
              "  document.title = 'permission:' + p; });"
              "document.body.appendChild(b); }");
    // The title is the sign that the script runs in the page; it also replaces the "permission:"
    // of an earlier request.
    EXPECT_TRUE(gui::pumpUntil([&] { return pageTitle(window_) == "asking"; }, 10));
    gui::clickElement(window_, "ask");
    std::string title;
    // The condition stores each title it reads, so the last one is at hand below even when the
    // wait times out.
    gui::pumpUntil([&] { return (title = pageTitle(window_)).starts_with("permission:"); }, 15);
    // Another request adds a button with the same id, so this one must not stay behind.
    runScript(window_, "document.getElementById('ask').remove()");
    // The prefix has eleven characters: "permission:granted" gives "granted". A timeout gives a
    // text that equals none of the permission's values.
    return title.starts_with("permission:") ? title.substr(11) : "<no answer>";
  }
  void showNotification(const std::string& title, const std::string& body) override {
    // The notification is kept on window because closeNotification runs in a later script. Showing
    // another replaces it there.
    runScript(window_, "window.shown = new Notification(" + jsString(title) +
                           ", {body: " + jsString(body) +
                           "}); shown.onclick = () => { window.clicked = true; };");
  }
  bool notificationClicked() override {
    // The property is undefined until the first click, so it is compared with true instead of
    // being converted itself.
    return evaluate(window_, "String(window.clicked === true)") == "true";
  }
  void closeNotification() override { runScript(window_, "shown.close()"); }
  std::string notificationPermission() override {
    return evaluate(window_, "Notification.permission");
  }

  void dropFiles(const std::vector<std::string>& uris) override {
    test::FixtureServer source("drag_source.py", uris);
    // The drag may start only once the source has said it is ready.
    ASSERT_TRUE(source.firstLine().starts_with("ready")) << source.firstLine();
    // The page's middle, right of the source's corner.
    GtkWidget* view = GTK_WIDGET(window_->webView()->view());
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
    GtkAllocation area;
    gtk_widget_get_allocation(view, &area);
    const desktop::ScreenPoint to{x + area.x + area.width / 2, y + area.y + area.height / 2};
    auto counted = [&](const char* what) {
      // `what` is captured by value because the returned check outlives this call. The check holds
      // once the named value of the page is anything but "0".
      return [&, what] { return evaluate(window_, std::string("String(") + what + ")") != "0"; };
    };
    // zone.entered may be undefined, whose text would pass the test against "0". Number(!!...)
    // turns it into 0 or 1 first.
    desktop::dragFromSource(source, to, std::nullopt, counted("entered"),
                            counted("Number(!!zone.entered)"), counted("over"));
    desktop::releaseDrag(source);
  }
  std::optional<std::string> droppedText() override {
    const std::string title = pageTitle(window_);
    if (!title.starts_with("dropped:")) return std::nullopt;
    // The prefix has eight characters: "dropped:a.txt=hi" gives "a.txt=hi".
    return title.substr(8);
  }
  std::optional<std::string> fetchDroppedFile(const std::string&,
                                              const std::optional<std::string>&) override {
    ADD_FAILURE() << "the real page fetches what it is given itself";
    return std::nullopt;
  }
  std::vector<std::string> contextMenuOfLink(const std::string& href) override {
    // Removes the link of an earlier call, so the id names one element. The ?. covers the first
    // call, when there is none.
    runScript(window_,
              "{ document.getElementById('menu-link')?.remove();"
              "const a = document.createElement('a'); a.id = 'menu-link'; a.href = " +
                  jsString(href) +
                  "; a.target = '_blank'; a.textContent = 'a link';"
                  "a.style = 'display: block; font-size: 30px'; document.body.appendChild(a); }");
    // Makes sure the link is in the page before the pointer goes to it.
    EXPECT_EQ(evaluate(window_, "String(!!document.getElementById('menu-link'))"), "true");
    // Button 3 is the right mouse button.
    gui::clickElement(window_, "menu-link", 3);
    menu_ = nullptr;
    // Each poll assigns menu_, so after a timeout it is null and the caller gets no labels.
    EXPECT_TRUE(gui::pumpUntil([&] { return (menu_ = gui::shownMenu()) != nullptr; }, 10));
    std::vector<std::string> labels;
    if (menu_) {
      for (const auto& [label, item] : gui::menuItems(menu_)) labels.push_back(label);
    }
    return labels;
  }
  void chooseFromContextMenu(const std::string& label) override {
    // A menu from contextMenuOfLink must be open: choosing or closing uses it up, and a second
    // call stops here.
    ASSERT_NE(menu_, nullptr);
    auto items = gui::menuItems(menu_);
    // Stops before the lookup below, which has an item to activate only if the label is there.
    ASSERT_EQ(items.count(label), 1u) << gui::labels(items);
    // TRUE makes the menu shell close once the item is activated, which the next wait relies on.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu_), GTK_WIDGET(items[label]), TRUE);
    EXPECT_TRUE(gui::pumpUntil([] { return gui::shownMenu() == nullptr; }, 10));
    menu_ = nullptr;
  }
  void closeContextMenu() override {
    ASSERT_NE(menu_, nullptr);
    // Cancelling closes the menu without activating an item.
    gtk_menu_shell_cancel(GTK_MENU_SHELL(menu_));
    EXPECT_TRUE(gui::pumpUntil([] { return gui::shownMenu() == nullptr; }, 10));
    menu_ = nullptr;
  }
  void focusPage() override { gtk_widget_grab_focus(GTK_WIDGET(window_->webView()->view())); }
  void pressKeys(const std::vector<std::string>& keys) override {
    // Keys are sent to the top-level window, and its focused widget gets them, so focusPage or
    // focusElement has to come first when the page is meant.
    gui::pressKeys(GTK_WIDGET(window_->gtkWindow()), keys);
  }
  void ctrlWheelUp() override {
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(window_->webView()->view()), &area);
    const std::string xid = std::to_string(gui::xidOf(GTK_WIDGET(window_->gtkWindow())));
    // The position is relative to the window, so the view's own offset is added: with the view at
    // 0, 40 the pointer goes to 200, 240.
    ASSERT_EQ(gui::runTool({"xdotool", "mousemove", "--window", xid, std::to_string(area.x + 200),
                            std::to_string(area.y + 200)}),
              0);
    // Button 4 is a wheel notch up. One xdotool run presses, turns and releases, so Ctrl is down
    // during the turn and not left held.
    ASSERT_EQ(gui::runTool({"xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"}), 0);
  }
  void focusElement(const std::string& id) override {
    runScript(window_, "document.getElementById(" + jsString(id) + ").focus()");
    // Menu actions work on the focused element, so the focus must have arrived before the caller
    // chooses one.
    EXPECT_TRUE(
        gui::pumpUntil([&] { return evaluate(window_, "document.activeElement.id") == id; }, 10));
  }
  void chooseMenuItem(const std::string& action) override {
    // The menu bar's items are the application's actions.
    g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), action.c_str(),
                                   nullptr);
  }
  std::string clipboardText() override {
    std::string copied;
    // A copy in the page reaches the clipboard some time after the action, hence the polling.
    gui::pumpUntil(
        [&] {
          // Gives null while there is no text, else a string the caller has to free.
          char* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
          copied = text ? text : "";
          g_free(text);
          return !copied.empty();
        },
        10);
    return copied;
  }
  std::pair<std::string, std::string> aboutPanel() override {
    chooseMenuItem("about");
    GtkWidget* about = gui::waitForDialog();
    // Another dialog could be up, and the casts below hold only for an About dialog.
    if (!about || !GTK_IS_ABOUT_DIALOG(about)) {
      ADD_FAILURE() << "no About panel";
      return {};
    }
    // GTK gives null for an unset value, from which a std::string can't be made.
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    std::pair<std::string, std::string> seen{
        text(gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(about))),
        text(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(about)))};
    // The texts were copied into `seen` first, as the dialog owns the originals.
    gtk_widget_destroy(about);
    return seen;
  }
  // Tells the state at this moment, with no waiting and no tolerance. A caller that expects a move
  // to finish has to ask repeatedly.
  bool windowIsAt(const platform::Rect& frame) override {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window_->gtkWindow(), &x, &y);
    gtk_window_get_size(window_->gtkWindow(), &width, &height);
    return x == frame.x && y == frame.y && width == frame.width && height == frame.height;
  }
  void closeInspector() override {
    webkit_web_inspector_close(webkit_web_view_get_inspector(window_->webView()->view()));
  }

  // The timeout lets the injected script return before print() can hold up the page's script.
  void print() override { runScript(window_, "setTimeout(() => print(), 0)"); }

  double zoom() override {
    // The leading "0" makes an empty result read as 0, where std::stod would throw; "0800" still
    // reads as 800.
    const double inner = std::stod("0" + evaluate(window_, "String(innerWidth)"));
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window_->webView()->view()));
    // Zooming in leaves fewer CSS pixels for the same widget: 1000 pixels wide with an innerWidth
    // of 800 is a zoom of 1.25.
    return inner > 0 ? width / inner : 0;
  }
  platform::Color background() override {
    GdkRGBA rgba{};
    webkit_web_view_get_background_color(window_->webView()->view(), &rgba);
    // Adding 0.5 rounds to the nearest step: 0.5 becomes 128, and 1 becomes 255.
    auto channel = [](double value) { return static_cast<std::uint8_t>(value * 255 + 0.5); };
    return {channel(rgba.red), channel(rgba.green), channel(rgba.blue)};
  }
  std::optional<std::vector<std::string>> spellCheckingLanguages() override {
    WebKitWebContext* context = webkit_web_view_get_context(window_->webView()->view());
    // Both settings belong to the web context, not to this one view.
    if (!webkit_web_context_get_spell_checking_enabled(context)) return std::nullopt;
    std::vector<std::string> languages;
    const gchar* const* names = webkit_web_context_get_spell_checking_languages(context);
    // The array ends with a null entry, and the pointer itself may be null when no language is
    // set.
    for (; names && *names; ++names) languages.emplace_back(*names);
    return languages;
  }
  std::string silentURL() override {
    // Opened at the first call and kept, so later calls return the same address.
    if (silent_ < 0) {
      // Takes the connection, never reads or answers.
      silent_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      // The port is still zero here, so the system picks a free one, which getsockname reads back
      // below.
      EXPECT_EQ(bind(silent_, reinterpret_cast<sockaddr*>(&address), length), 0);
      // Nothing calls accept: the kernel completes connections waiting in the backlog by itself,
      // so the client connects and then waits.
      EXPECT_EQ(listen(silent_, 8), 0);
      EXPECT_EQ(getsockname(silent_, reinterpret_cast<sockaddr*>(&address), &length), 0);
      silentPort_ = ntohs(address.sin_port);
    }
    return "http://127.0.0.1:" + std::to_string(silentPort_) + "/never";
  }
  bool loading() override { return webkit_web_view_is_loading(window_->webView()->view()); }
  ~GtkPageDriver() override {
    if (silent_ >= 0) close(silent_);
  }

 private:
  gtk::GtkMainWindow* window_;
  gui::PageServer server_;
  // Belongs to GTK. Set only between contextMenuOfLink and the call that ends the menu.
  GtkMenu* menu_ = nullptr;
  int silent_ = -1;
  // In host byte order, and meaningful only once silent_ is open.
  int silentPort_ = 0;
};

}  // namespace

std::unique_ptr<PageDriver> PageDriver::make(Stage& stage) {
  // Each backend's file defines this same function, so a test program links just one of them.
  return std::make_unique<GtkPageDriver>(stage);
}

}  // namespace qb::test::contract
