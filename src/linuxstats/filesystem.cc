/*
 * Measures how full a mounted file system is by parsing df's table, and finds which mount point a
 * path belongs to. FileSystem calls DfUsed twice, for space and then inodes, and DfUsed gets its
 * text from whatever runner it is handed, RunDf being the one that starts the real command.
 * MountPoints and MountPointHolding work separately on text and lists the caller supplies, and
 * keep no state.
 */
#include "linuxstats/filesystem.h"

#include <chrono>

#include "common/format.h"
#include "common/numbers.h"
#include "common/os/subprocess.h"
#include "common/text.h"

namespace vostrel::linuxstats {

DfOutput RunDf(const std::vector<std::string>& args, std::stop_token stop, common::Clock& clock) {
  std::vector<std::string> argv = {"df"};
  argv.insert(argv.end(), args.begin(), args.end());
  DfOutput result;
  common::CommandDeadline deadline(clock, std::chrono::seconds(10));
  auto outcome = common::RunCommand(argv, stop, deadline, [&](std::string_view line, bool isStderr) {
    // Error output is dropped, so result.out holds nothing but table lines for DfUsed to parse.
    if (isStderr) return;
    result.out.append(line);
    result.out.push_back('\n');
  });
  // At most one cause is reported, and the output gathered so far stays in result.out beside it,
  // which DfUsed relies on.
  if (!outcome) {
    result.err = outcome.error();
  } else if (outcome->timedOut) {
    result.err = common::Error("killed after 10 seconds");
  } else if (outcome->stopped) {
    result.err = common::Error("stopped");
  } else if (outcome->waitError) {
    result.err = *outcome->waitError;
  } else if (outcome->exitCode != 0) {
    result.err = common::Error(common::Format("exit status %d", outcome->exitCode));
  }
  return result;
}

common::Result<float> DfUsed(const std::string& mountpoint, const std::string& option, std::stop_token stop,
                             const DfRunner& df) {
  std::string command = "df " + option;
  DfOutput run = df({option}, stop);
  // A failed run may still have printed the wanted line, since df exits non-zero when just one of
  // several file systems cannot be read. Only a run without output is given up here.
  if (run.err && run.out.empty()) {
    return std::unexpected(common::FormatError("failed execute command \"%s\" %s", command, *run.err));
  }
  std::string_view text = run.out;
  for (std::string_view line : Lines(text)) {
    auto fields = Fields(line);
    // In the -P layout the mount point is the sixth column, after total, used, available and
    // capacity.
    if (fields.size() < 6 || fields[5] != mountpoint) continue;
    auto total = common::ParseFloat(fields[1]);
    auto used = common::ParseFloat(fields[2]);
    if (!total || !used) {
      return common::Fail(
          common::Format("command \"%s\" return unknown formatted result \"%s\"", command, common::TrimSpace(line)));
    }
    // Some file systems report no inodes at all, so a total of 0 yields 0 instead of a division by
    // zero. Otherwise 50 used of 200 gives 25.
    return *total == 0 ? 0.0f : *used / *total * 100;
  }
  // The run's own error matters only now that the line was not found, and explains more than "not
  // found" would.
  if (run.err) return std::unexpected(common::FormatError("command \"%s\" failed %s", command, *run.err));
  return common::Fail(common::Format("mountpoint %s not found", mountpoint));
}

common::Result<Stat> FileSystem(const std::string& mountpoint, std::stop_token stop, const DfRunner& df) {
  if (mountpoint.empty()) return common::Fail("path to mount-point not defined");
  auto space = DfUsed(mountpoint, "-lP", stop, df);
  if (!space) return std::unexpected(space.error());
  auto inodes = DfUsed(mountpoint, "-ilP", stop, df);
  if (!inodes) return std::unexpected(inodes.error());
  return Stat{{"fs_spaceused", *space}, {"fs_inodesused", *inodes}};
}

std::vector<std::string> MountPoints(std::string_view mounts) {
  std::vector<std::string> points;
  for (std::string_view line : Lines(mounts)) {
    auto fields = Fields(line);
    if (fields.size() < 2) continue;
    std::string point;
    std::string_view raw = fields[1];
    for (size_t i = 0; i < raw.size(); ++i) {
      // The size test keeps raw[i + 3] in range, and a first digit of at most 3 keeps the value
      // within one byte (\377 is 255). Anything else is copied as it stands.
      if (raw[i] == '\\' && raw.size() - i >= 4 && raw[i + 1] >= '0' && raw[i + 1] <= '3' && raw[i + 2] >= '0' &&
          raw[i + 2] <= '7' && raw[i + 3] >= '0' && raw[i + 3] <= '7') {
        // "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a blank.
        point.push_back(static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0')));
        i += 3;
      } else {
        point.push_back(raw[i]);
      }
    }
    points.push_back(std::move(point));
  }
  return points;
}

std::string MountPointHolding(const std::vector<std::string>& points, std::string_view path) {
  std::string best;
  for (const std::string& p : points) {
    // The root needs its own case: for "/var" the character after the prefix "/" is 'v', not the
    // separator the general test asks for.
    const bool holds =
        p == "/" ? path.starts_with('/') : path.starts_with(p) && (path.size() == p.size() || path[p.size()] == '/');
    if (holds && p.size() > best.size()) best = p;
  }
  return best;
}

}  // namespace vostrel::linuxstats
