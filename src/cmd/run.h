// The run sequence of the agent: load the configuration, open the logs,
// validate, list or group the checks, deliver results until stopped, and shut
// down in a fixed order.
#pragma once

#include <stop_token>

#include <memory>
#include <string>

#include "common/args.h"
#include "common/error.h"
#include "config/model.h"
#include "sender/result.h"

namespace vostrel::cmd {

// Exit codes of the run sequence.
inline constexpr int kExitOK = 0;
inline constexpr int kExitLoad = 1;
inline constexpr int kExitValidate = 2;

// Runs the agent until `stop` is requested (or until it cannot go on) and
// returns the exit code. `daemon` writes messages to the log files instead of
// the standard output.
// Settings that neither the command line nor the configuration can reach.
struct RunOptions {
  // Trusted authorities of the HTTPS senders instead of the system's, for
  // tests that run their own authority.
  std::string httpsCAFile;
};

int run(std::stop_token stop, const common::Args& args, bool daemon, const RunOptions& options = {});

// The one sender that the validated configuration asks for.
std::shared_ptr<sender::Sender> newSender(const config::Agent& agent, config::Logger& log,
                                          const RunOptions& options = {});

}  // namespace vostrel::cmd
