// A person keeps their place, in a real window under Xvfb with the controller deciding: the
// context menu's "Open Link" on a server's link that asks for a new window loads it in the view
// and sends nothing to the default browser ("Open Link in New Window" still does), and "Reload
// Page" on a page that hung after the person left the base address brings back that page.
#include <algorithm>

#include "host/qb_delegate.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

// The visible button of `bar` labelled `label`, or null.
GtkWidget* buttonLabelled(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    if (text && label == text) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && !found; child = child->next)
    found = buttonLabelled(GTK_WIDGET(child->data), label);
  g_list_free(children);
  return found;
}

TEST(PagePlace, OpenLinkStaysInTheViewAndReloadPageBringsBackThePageThatHung) {
  TemporaryHome home;
  const std::string record = installRecordingHandler(home.path());
  const std::string requests = home.path() + "/requests.txt";
  ServerPageRun run(home.path(), [](HostSettings& settings) {
    // A hang shows within about a second here.
    settings.pageCheckInterval = 0.5;
    settings.pageAnswerLimit = 1;
  });
  Watchdog watchdog(200);

  run.play([&] {
    auto window = [&] { return run.window(); };
    auto addLink = [&](const std::string& href) {
      runScript(window(), "const a = document.createElement('a'); a.id = 'blank'; a.href = " +
                              jsString(href) +
                              "; a.target = '_blank'; a.textContent = 'a notebook';"
                              "a.style = 'display: block; font-size: 30px';"
                              "document.body.appendChild(a);");
      ASSERT_TRUE(pumpUntil(
          [&] {
            return evaluate(window(), "String(!!document.getElementById('blank'))") == "true";
          },
          10));
    };
    auto choose = [&](const std::string& label) {
      clickElement(window(), "blank", 3);
      GtkMenu* menu = nullptr;
      ASSERT_TRUE(pumpUntil([&] { return (menu = shownMenu()) != nullptr; }, 10));
      auto items = menuItems(menu);
      ASSERT_EQ(items.count(label), 1u) << labels(items);
      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(items[label]), TRUE);
    };

    // "Open Link" on a link of the server's with target=_blank: in the view.
    addLink("/tok/notebook");
    choose("Open Link");
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window()) == "/tok/notebook"; }, 15))
        << pageTitle(window());
    EXPECT_EQ(readFile(record), "");

    // "Open Link in New Window" keeps the rule for new windows: the default browser.
    const std::string other = *run.controller->url() + "other";
    addLink(other);
    choose("Open Link in New Window");
    ASSERT_TRUE(pumpUntil([&] { return !readFile(record).empty(); }, 15));
    EXPECT_EQ(lines(readFile(record)), std::vector<std::string>{other});
    EXPECT_EQ(pageTitle(window()), "/tok/notebook");

    // The notebook's page hangs; "Reload Page" ends its process and loads it again.
    auto notebookLoads = [&] {
      auto all = lines(readFile(requests));
      return std::count_if(all.begin(), all.end(), [](const std::string& line) {
        return line.starts_with("server ") && line.ends_with(" /tok/notebook");
      });
    };
    ASSERT_EQ(notebookLoads(), 1);
    runScript(window(), "setTimeout(() => { while (true) {} }, 0)");
    ASSERT_TRUE(pumpUntil([&] { return window()->pageBar() != nullptr; }, 15));
    GtkWidget* reload = buttonLabelled(window()->pageBar(), "Reload Page");
    ASSERT_NE(reload, nullptr);
    gtk_button_clicked(GTK_BUTTON(reload));
    ASSERT_TRUE(pumpUntil([&] { return notebookLoads() == 2; }, 30));
    EXPECT_TRUE(pumpUntil(
        [&] {
          return pageTitle(window()) == "/tok/notebook" &&
                 !webkit_web_view_is_loading(window()->webView()->view());
        },
        15))
        << pageTitle(window());
    EXPECT_EQ(window()->pageBar(), nullptr);
  });
}

}  // namespace
}  // namespace qb::test::gui
