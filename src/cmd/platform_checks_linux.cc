#include "cmd/platform_checks.h"

namespace vostrel::cmd {

void setPlatformChecks(config::Validator&) {}

}  // namespace vostrel::cmd
