#include "cmd/platform_checks.h"

namespace vostrel::cmd {

void SetPlatformChecks(config::Validator&) {}

}  // namespace vostrel::cmd
