// A message logger that keeps every line for a test to read.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/model.h"

namespace vostrel::testing {

class RecordingLogger : public common::MessageSink {
 public:
  void Message(std::string_view text) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// `lines` with the note a check worker adds to its warnings and errors: the
// parnums of its members, as "1,2".
inline std::vector<std::string> WithMembers(std::vector<std::string> lines, std::string_view members) {
  for (std::string& line : lines) {
    if (line.starts_with("WARN ") || line.starts_with("ERROR ")) line += " (members=" + std::string(members) + ")";
  }
  return lines;
}

}  // namespace vostrel::testing
