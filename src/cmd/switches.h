// Stable places for the check workers to write to, whose target a reload can
// replace while the workers run on: the message log and the result queue.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "common/result_sink.h"
#include "config/model.h"

namespace vostrel::cmd {

// Forwards messages to the current message log.
class LogSwitch final : public common::MessageSink {
 public:
  explicit LogSwitch(common::MessageSink& target) : target_(&target) {}

  void Message(std::string_view text) override {
    std::shared_lock lock(mu_);
    target_->Message(text);
  }
  void Report(common::Severity severity, std::string_view source, std::string_view text) override {
    std::shared_lock lock(mu_);
    target_->Report(severity, source, text);
  }
  // Once this returns no message goes to the former target any more.
  void Set(common::MessageSink& target) {
    std::unique_lock lock(mu_);
    target_ = &target;
  }

 private:
  std::shared_mutex mu_;
  common::MessageSink* target_;
};

// Forwards results to the current queue.
class SinkSwitch final : public common::ResultSink {
 public:
  explicit SinkSwitch(common::ResultSink& target) : target_(&target) {}

  void PutString(std::string_view objcode, int64_t parnum, std::string_view value, std::string_view parname,
                 std::string_view uom) override {
    std::shared_lock lock(mu_);
    target_->PutString(objcode, parnum, value, parname, uom);
  }
  void PutFloat(std::string_view objcode, int64_t parnum, float value, std::string_view parname,
                std::string_view uom) override {
    std::shared_lock lock(mu_);
    target_->PutFloat(objcode, parnum, value, parname, uom);
  }
  int64_t Waiting() const override {
    std::shared_lock lock(mu_);
    return target_->Waiting();
  }
  // Once this returns no result goes to the former target any more.
  void Set(common::ResultSink& target) {
    std::unique_lock lock(mu_);
    target_ = &target;
  }

 private:
  mutable std::shared_mutex mu_;
  common::ResultSink* target_;
};

}  // namespace vostrel::cmd
