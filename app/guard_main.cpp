// quillbay-guard: stands between the window's host and its server so that the server never
// outlives the host (platform/server_guard.h).
#include "platform/server_guard.h"

int main(int argc, char* argv[]) {
  qb::platform::runServerGuard(argc, argv);
}
