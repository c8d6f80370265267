// What a trial (-test) says about each check before it measures: the
// settings validation left it with, and settings that run differently from
// how they read.
#pragma once

#include <string>
#include <vector>

#include "config/kind_table.h"
#include "config/model.h"

namespace vostrel::cmd {

using config::MountPointTest;

// "INFO Test Check 5 load in MultiCheck-2: group=command type=finde_digit
// step=60 execute="uptime" timeout=5 source=stdout sendback=last
// default="-"": the settings that decide what the check measures.
std::string DescribeSettings(const config::Check& check, const config::MultiCheck& multiCheck);

// Warnings about settings a run takes silently: a command's timeout longer
// than its step, a source that is neither stdout nor stderr, a file system
// check's path that is not a mount point (when `mountPoint` is given).
std::vector<std::string> PreflightWarnings(const config::Check& check, const MountPointTest& mountPoint);

}  // namespace vostrel::cmd
