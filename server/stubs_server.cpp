// TEMPORARY stubs, replaced by the server subsystem's own files.
#include "host/qb_delegate.h"
namespace qb {
std::optional<std::string> AddressScanner::feed(std::string_view) { return match_; }
std::optional<std::string> AddressScanner::firstMatchIn(std::string_view) { return {}; }
std::optional<std::string> Utf8ChunkDecoder::decode(std::string_view c) { return std::string(c); }
void QBDelegate::applicationDidFinishLaunching() {}
void QBDelegate::gotOutput(const std::string&) {}
void QBDelegate::foundAddressIn(const std::optional<std::string>&) {}
void QBDelegate::checkAddress() {}
void QBDelegate::serverStopped() {}
bool QBDelegate::serverUp() const { return false; }
void QBDelegate::stopServer() { quitting_ = true; }
}  // namespace qb
