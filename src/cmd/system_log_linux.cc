/*
 * Returns null, so on Linux there is no writer to copy to.
 */
#include "cmd/system_log.h"

namespace vostrel::cmd {

std::unique_ptr<SystemLogWriter> OpenSystemLog() { return nullptr; }

}  // namespace vostrel::cmd
