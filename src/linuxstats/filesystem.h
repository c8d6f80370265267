// File-system usage per cent, from two runs of df.
#pragma once

#include "common/os/clock.h"
#include "linuxstats/statistics.h"

namespace vostrel::linuxstats {

struct DfOutput {
  std::string out;                   // standard output
  std::optional<common::Error> err;  // set when the run failed
};

// Runs df with the arguments under `stop`, killed after 10 seconds.
using DfRunner = std::function<DfOutput(const std::vector<std::string>& args, std::stop_token stop)>;

// The df of the system, run without a shell, its time limit read on `clock`.
DfOutput RunDf(const std::vector<std::string>& args, std::stop_token stop, common::Clock& clock);

// fs_spaceused and fs_inodesused of the local file system at `mountpoint`,
// from `df` (RunDf on the agent's clock for the system's df).
common::Result<Stat> FileSystem(const std::string& mountpoint, std::stop_token stop, const DfRunner& df);

// One df run with `option` ("-lP" or "-ilP"): used / total per cent.
common::Result<float> DfUsed(const std::string& mountpoint, const std::string& option, std::stop_token stop,
                             const DfRunner& df);

// The mount points of a mounts table (/proc/self/mounts), in its order, with
// the octal escapes of blanks and backslashes decoded.
std::vector<std::string> MountPoints(std::string_view mounts);

// The longest of `points` that holds `path` (path-wise: "/var" holds
// "/var/log", not "/variable"); empty when none does.
std::string MountPointHolding(const std::vector<std::string>& points, std::string_view path);

}  // namespace vostrel::linuxstats
