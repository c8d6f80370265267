// The service control manager learns of the start from the service's own
// status reports.
#include "cmd/ready.h"

namespace vostrel::cmd {

ReadyNotice ReadyNotice::FromEnvironment() { return {}; }

common::Status ReadyNotice::Send(std::string_view) const { return {}; }

}  // namespace vostrel::cmd
