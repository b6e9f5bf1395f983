// The contract run against the headless backend: a simulated window on the GLib loop.
#include "app/menu_bar.h"
#include "platform/headless/headless_platform.h"
#include "tests/contract/contract.h"

namespace qb::test::contract {

const Backend& backend() {
  static const Backend headless{"headless", true, [] {
                                  auto platform =
                                      std::make_unique<platform::headless::HeadlessPlatform>();
                                  platform->setMainMenu(app::makeMenuBar());
                                  return std::unique_ptr<platform::Platform>(std::move(platform));
                                }};
  return headless;
}

}  // namespace qb::test::contract
