// What the start and every reload make of a freshly read configuration
// before anything runs on it.
#pragma once

#include <expected>
#include <string>

#include "common/message_sink.h"
#include "config/model.h"

namespace vostrel::cmd {

// Where preparing stopped.
enum class PrepareStep {
  kValidate,  // a fault that forbids running
  kGroup,     // no active check
  kSender,    // the sender's library cannot be loaded
};

struct PrepareError {
  PrepareStep step;
  std::string message;  // without severity or source
};

// Validates `agent` with this system's tests (findings to `log`), groups its
// active checks into multi-checks, and loads libcurl when its sender needs
// it.
std::expected<void, PrepareError> Prepare(config::Agent& agent, common::MessageSink& log);

}  // namespace vostrel::cmd
