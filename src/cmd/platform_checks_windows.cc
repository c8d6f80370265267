#include "cmd/platform_checks.h"
#include "winapi/eventreader.h"
#include "winapi/perfquery.h"

namespace vostrel::cmd {

// Windows knows its counters and channels: a check naming one that is not
// there is disabled at start. Interfaces are left to the checks.
void SetPlatformChecks(config::Validator& validator) {
  validator.counterExists = [](std::string_view path) -> common::Status {
    if (auto missing = winapi::CounterExists(std::string(path))) return std::unexpected(*missing);
    return {};
  };
  validator.channelExists = [](std::string_view channel) -> common::Status {
    if (auto missing = winapi::ChannelExists(std::string(channel))) return std::unexpected(*missing);
    return {};
  };
}

// File system checks are Linux's.
MountPointTest SystemMountPointTest() { return {}; }

}  // namespace vostrel::cmd
