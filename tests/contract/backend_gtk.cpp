// The contract run against the GTK backend: a real window and WebKitGTK page under Xvfb.
#include "app/menu_bar.h"
#include "platform/gtk/gtk_platform.h"
#include "tests/contract/contract.h"

namespace qb::test::contract {

const Backend& backend() {
  static const Backend gtk{"gtk", false, []() -> std::unique_ptr<platform::Platform> {
                             auto platform = platform::gtk::createGtkPlatform({"quillbay"});
                             if (platform) platform->setMainMenu(app::makeMenuBar());
                             return platform;
                           }};
  return gtk;
}

}  // namespace qb::test::contract
