/*
 * Supplies a test that compares a path, as an exact string, with the mount points listed in
 * /proc/self/mounts, and sets no test on the validator.
 */
#include "cmd/platform_checks.h"

#include <algorithm>

#include "common/format.h"
#include "common/os/file.h"
#include "linuxstats/filesystem.h"

namespace vostrel::cmd {

void SetPlatformChecks(config::Validator&) {}

MountPointTest SystemMountPointTest() {
  // The mount table is read again on each call; nullopt means there is nothing to warn about, a
  // string is the warning's text.
  return [](const std::string& path) -> std::optional<std::string> {
    auto mounts = common::ReadWholeFile("/proc/self/mounts");
    if (!mounts) return std::nullopt;  // the check itself will say more
    std::vector<std::string> points = linuxstats::MountPoints(*mounts);
    if (std::find(points.begin(), points.end(), path) != points.end()) return std::nullopt;
    std::string holder = linuxstats::MountPointHolding(points, path);
    return common::Format(
        "path %q is not a mount point%s: the check looks for it in the list of df and will "
        "report \"mountpoint %s not found\"",
        path, holder.empty() ? std::string() : common::Format(" (its file system is mounted on %q)", holder), path);
  };
}

}  // namespace vostrel::cmd
