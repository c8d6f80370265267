// Log-file checks: follow a file that another program appends to, measure
// the complete lines added since the last step, and notice when the file is
// replaced. The path may hold date placeholders.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "check/base.h"
#include "check/file_info.h"
#include "common/localtime.h"

namespace vostrel::check {

class logfile {
 public:
  // Dated paths follow the wall time of the check's clock.
  explicit logfile(base& b, bool forceNoBirth = false);

  // The path to read now, with its date placeholders expanded.
  std::string currentPath() const;
  // The file's information, or nothing after an error message.
  std::optional<FileInfo> stat(const std::string& path);
  // One measurement; updates both values in place. A stop ends the reading
  // between two reads.
  void processWindows(Creation& lastCreation, bool& initialized, std::stop_token stop = {});

  int64_t offset() const { return offset_; }

 private:
  base& b_;
  bool forceNoBirth_;
  std::vector<std::string_view> placeholders_;
  int64_t offset_ = 0;
  bool inLongLine_ = false;  // the offset is inside a line too long to keep
};

// Measures at once (recording where the file ends), then at every step.
void runLogfileWindows(std::stop_token stop, base& b);

}  // namespace vostrel::check
