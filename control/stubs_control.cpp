// TEMPORARY stubs, replaced by the control subsystem's own files.
#include "host/qb_delegate.h"
namespace qb {
using namespace platform;
void QBDelegate::checkClose(bool) {}
void QBDelegate::finishClose(bool) {}
TerminateReply QBDelegate::applicationShouldTerminate() {
  stopServer();
  return TerminateReply::Now;
}
bool QBDelegate::applicationShouldTerminateAfterLastWindowClosed() { return true; }
void QBDelegate::applicationWillTerminate() {}
bool QBDelegate::windowShouldClose() { return true; }
void QBDelegate::windowWillClose() { platform_.terminate(); }
}  // namespace qb
