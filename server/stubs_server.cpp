// TEMPORARY stubs, replaced by the server subsystem's own files.
#include "host/qb_delegate.h"
namespace qb {
void QBDelegate::applicationDidFinishLaunching() {}
void QBDelegate::gotOutput(const std::string&) {}
void QBDelegate::foundAddressIn(const std::optional<std::string>&) {}
void QBDelegate::checkAddress() {}
void QBDelegate::serverStopped() {}
bool QBDelegate::serverUp() const { return false; }
void QBDelegate::stopServer() { quitting_ = true; }
}  // namespace qb
