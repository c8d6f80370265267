// Finding and reading the configuration file and the files it includes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/model.h"

namespace vostrel::config {

// Receives Load's progress lines ("INFO Using the configuration file ...").
using Report = std::function<void(std::string_view)>;

struct Loaded {
  Agent agent;
  // Findings that did not stop loading, each without a severity word.
  std::vector<std::string> warnings;
};

// Reads the configuration at `path`, or at the first default place that
// holds a regular file when `path` is empty.
common::Result<Loaded> Load(std::string_view path, const Report& report);

}  // namespace vostrel::config
