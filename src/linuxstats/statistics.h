// Named machine statistics of Linux, read from the kernel's files and the df
// command, for the Linux system checks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/localtime.h"
#include "common/os/file.h"

namespace vostrel::linuxstats {

// Statistic name to value; all arithmetic on it is 32-bit.
using Stat = std::unordered_map<std::string, float>;

// Where the kernel's files are; tests point these at fixture trees.
struct Paths {
  std::string proc = "/proc";
  std::string sys = "/sys";
};

// The lines of a text, without their line feeds unless `keepEnds`; a last
// piece without a line feed counts as a line.
std::vector<std::string_view> Lines(std::string_view text, bool keepEnds = false);

// The text split at runs of white space.
std::vector<std::string_view> Fields(std::string_view text);

// Whole seconds since the Unix epoch.
int64_t UnixSeconds(common::SystemTime t);

}  // namespace vostrel::linuxstats
