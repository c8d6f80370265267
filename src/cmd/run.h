// The run sequence of the agent: load the configuration, open the logs,
// validate, list, test or group the checks, deliver results until stopped
// (reloading the configuration on request), and shut down in a fixed order.
#pragma once

#include <stop_token>

#include <array>
#include <string_view>

#include "cmd/args.h"
#include "cmd/exit_codes.h"
#include "cmd/run_options.h"
#include "common/os/clock.h"

namespace vostrel::cmd {

// The option names the agent knows; other option words are reported.
inline constexpr std::array<std::string_view, 9> kOptionNames = {"help",   "?",    "version", "cfg",   "list",
                                                                 "daemon", "test", "signal",  "preset"};

// Runs the agent until `stop` is requested (or until it cannot go on) and
// returns the exit code. `daemon` writes messages to the log files instead of
// the standard output.
// Every reading of time goes through `clock`.
int Run(std::stop_token stop, const cmd::Args& args, bool daemon, common::Clock& clock, const RunOptions& options = {});

}  // namespace vostrel::cmd
