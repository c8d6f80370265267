#pragma once

#include "cmd/preflight.h"
#include "config/validate.h"

namespace vostrel::cmd {

// Gives the validator the existence tests this platform has. On Linux there
// are none: network interfaces may appear after the agent starts, and a
// missing one is reported by its check at each step.
void SetPlatformChecks(config::Validator& validator);

// For a trial: the mount-point test of this system, none where file system
// checks do not exist.
MountPointTest SystemMountPointTest();

}  // namespace vostrel::cmd
