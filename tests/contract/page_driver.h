// What the page and the person do to the shown page, per backend: page_driver_gtk.cpp runs
// scripts in the real page, clicks and keys through the X server and serves pages from
// tests/fixtures/pages_server.py on 127.0.0.1; page_driver_headless.cpp makes the headless web
// view's simulate calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/contract/contract.h"

namespace qb::test::contract {

class PageDriver {
 public:
  // For the page of `stage`, shown already.
  static std::unique_ptr<PageDriver> make(Stage& stage);
  virtual ~PageDriver() = default;

  // An address of the page server: on GTK it serves /index.html, /framed.html, /goodbye.html,
  // /picker.html, /titled/NAME (a page titled NAME), /files/report.txt (an attachment) and
  // /held/NAME (a download that stops halfway); the headless backend asks nothing of it.
  virtual std::string url(const std::string& path) = 0;
  // The same port under another host name of this machine: another origin.
  virtual std::string otherOriginURL(const std::string& path) = 0;
  // What the page shows now, as the page itself tells it.
  virtual std::string location() = 0;

  // The page's title (GTK only: a simulated page has none).
  virtual std::string title() = 0;

  // The page's own script sends its main frame to `url`; opens `url` in a new window (GTK
  // only); closes its window (GTK only).
  virtual void scriptNavigates(const std::string& url) = 0;
  virtual void scriptOpensWindow(const std::string& url) = 0;
  virtual void scriptClosesWindow() = 0;

  // The page's script opens one of its dialogs; answer() is what the page got back once it has
  // it: "done" for an alert, "true" or "false", a prompt's text as JSON or "null".
  enum class Dialog { Alert, Confirm, Prompt };
  virtual void openDialog(Dialog dialog, const std::string& message,
                          const std::optional<std::string>& defaultText = std::nullopt) = 0;
  virtual std::optional<std::string> answer() = 0;
  // The person answers the window's one sheet: `typed` replaces its field's text when given,
  // then Return (its first button) or Escape (dismissed).
  virtual void answerSheet(bool returnKey, const std::optional<std::string>& typed) = 0;

  // The page's beforeunload asks to stay (on GTK once the person clicked it, as only a page a
  // person has used may ask). The page is /goodbye.html on GTK.
  virtual void asksToStay() = 0;
  // A script of the page that never returns: the page answers nothing from now on.
  virtual void hangs() = 0;

  // The page's file input: the person clicks it (the page is /picker.html on GTK); picked() is
  // the names of the files the page got, comma-separated, once it has them.
  virtual void clickFileInput() = 0;
  virtual std::optional<std::string> picked() = 0;
  // The page starts a download of `path` of the page server: /files/report.txt (suggested
  // "report.txt", "fresh download\n"), or /held/NAME (suggested NAME, of kHeldSize bytes, which
  // stops halfway). The page is the server's /index.html on GTK.
  static constexpr std::uint64_t kHeldSize = 400000;
  virtual void download(const std::string& path) = 0;

  // The page's notifications: it asks for the permission on the person's click and says the
  // answer ("granted", "denied"); it shows one, whose click it notices (notificationClicked);
  // it closes the last it showed; the permission it has now without asking.
  virtual std::string askNotificationPermission() = 0;
  virtual void showNotification(const std::string& title, const std::string& body) = 0;
  virtual bool notificationClicked() = 0;
  virtual void closeNotification() = 0;
  virtual std::string notificationPermission() = 0;

  // Files dragged from outside (these URIs, as a file manager offers them) and dropped on the
  // page, which reads each file it gets: droppedText() is "NAME=CONTENTS,..." once it has read
  // them. The page is /drops.html on GTK; the simulated page fetches what it is given from its
  // origin, as the real one does.
  virtual void dropFiles(const std::vector<std::string>& uris) = 0;
  virtual std::optional<std::string> droppedText() = 0;
  // Headless only: the page of `origin` fetches a file it was given.
  virtual std::optional<std::string> fetchDroppedFile(const std::string& url,
                                                      const std::optional<std::string>& origin) = 0;

  // GTK only, as a person does it: the context menu of a link of the page to `href` (the page
  // gets one), by its items' labels; one of them chosen, or the menu closed.
  virtual std::vector<std::string> contextMenuOfLink(const std::string& href) = 0;
  virtual void chooseFromContextMenu(const std::string& label) = 0;
  virtual void closeContextMenu() = 0;
  // GTK only: the keyboard focus given to the page; keys pressed into the window where the
  // focus is (as xdotool names them); the wheel turned over the page with Ctrl held, a notch up.
  virtual void focusPage() = 0;
  virtual void pressKeys(const std::vector<std::string>& keys) = 0;
  virtual void ctrlWheelUp() = 0;
  // GTK only: the page's element `id` focused; the menu bar's item of this action ("copy",
  // "select-all") chosen; the clipboard's text once it has some (empty after a while without).
  virtual void focusElement(const std::string& id) = 0;
  virtual void chooseMenuItem(const std::string& action) = 0;
  virtual std::string clipboardText() = 0;
  // GTK only: the About panel opened by its item, its program name and version read, and
  // closed; whether the window system has the window at `frame` now (the X server's answer to
  // Window::setFrame).
  virtual std::pair<std::string, std::string> aboutPanel() = 0;
  virtual bool windowIsAt(const platform::Rect& frame) = 0;
  // GTK only: the page's developer tools closed (the view's configuration has them).
  virtual void closeInspector() = 0;

  // The page calls print().
  virtual void print() = 0;

  // What the view shows of its settings: the page's zoom factor as the page measures itself, the
  // background it paints where the page paints nothing (white: the engine's own), and the
  // languages its spelling is checked in once they are in place (nothing before).
  virtual double zoom() = 0;
  virtual platform::Color background() = 0;
  virtual std::optional<std::vector<std::string>> spellCheckingLanguages() = 0;
  // An address that takes the connection and never answers, and whether the page still loads.
  virtual std::string silentURL() = 0;
  virtual bool loading() = 0;
};

}  // namespace qb::test::contract
