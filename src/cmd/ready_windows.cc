// The service control manager learns of the start from the service's own
// status reports.
#include "cmd/ready.h"

namespace vostrel::cmd {

ReadyNotice ReadyNotice::FromEnvironment() { return {}; }

void ReadyNotice::Send(std::string_view) const {}

}  // namespace vostrel::cmd
