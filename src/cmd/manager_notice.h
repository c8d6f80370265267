// Telling the service manager how the run stands.
#pragma once

#include <string_view>

#include "cmd/run_options.h"
#include "common/format.h"
#include "common/message_sink.h"

namespace vostrel::cmd {

// Sends states through the run's `notify`, when it has one; a manager that
// does not take one is said once in the message log, and the run goes on.
class ManagerNotice {
 public:
  ManagerNotice(const RunOptions& options, common::MessageSink& log) : options_(options), log_(log) {}

  void Send(std::string_view state) {
    if (!options_.notify) return;
    auto sent = options_.notify(state);
    if (!sent && !failed_) {
      log_.Message(
          common::Format("WARN Main Failed tell the service manager %s: %s. The run goes on.", state, sent.error()));
      failed_ = true;
    }
  }

 private:
  const RunOptions& options_;
  common::MessageSink& log_;
  bool failed_ = false;
};

}  // namespace vostrel::cmd
