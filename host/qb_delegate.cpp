/*
 * Fills in this build's settings and constructs the controller under shared ownership.
 */
#include "host/qb_delegate.h"

#include "qb_version.h"

namespace qb {

HostSettings HostSettings::product() {
  HostSettings settings;
  settings.resourceDir = platform::resourceDirectory();
  settings.version = QB_VERSION;
  settings.guardProgram = platform::guardProgram();
  return settings;
}

std::shared_ptr<QBDelegate> QBDelegate::create(platform::Platform& platform,
                                               HostSettings settings) {
  // The constructor is private, so std::make_shared can't call it; the shared_ptr is what makes
  // weak() work.
  return std::shared_ptr<QBDelegate>(new QBDelegate(platform, std::move(settings)));
}

// The clocks come from settings_, initialised earlier, because the parameter has been moved from.
QBDelegate::QBDelegate(platform::Platform& platform, HostSettings settings)
    : platform_(platform),
      settings_(std::move(settings)),
      downloadAdmission_(settings_.clock),
      outsideOpens_(settings_.clock) {}

QBDelegate::~QBDelegate() = default;

}  // namespace qb
