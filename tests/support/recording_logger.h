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

}  // namespace vostrel::testing
