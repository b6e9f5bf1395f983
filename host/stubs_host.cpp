// TEMPORARY stubs, replaced by the host subsystem's own files.
#include "host/qb_delegate.h"
namespace qb {
void QBDelegate::note(const std::string&) {}
void QBDelegate::fail(const std::string&) {}
void QBDelegate::fail(const std::string&, const std::string&) {}
void QBDelegate::keepLastLines() {}
void QBDelegate::openWindowLog() {}
}  // namespace qb
