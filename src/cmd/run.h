// The run sequence of the agent: load the configuration, open the logs,
// validate, list, test or group the checks, deliver results until stopped
// (reloading the configuration on request), and shut down in a fixed order.
#pragma once

#include <stop_token>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "cmd/args.h"
#include "common/error.h"
#include "common/message_sink.h"
#include "common/os/clock.h"
#include "config/model.h"
#include "sender/result.h"

namespace vostrel::cmd {

class ReloadRequests;

// Exit codes of the run sequence.
inline constexpr int kExitOK = 0;
inline constexpr int kExitLoad = 1;
inline constexpr int kExitValidate = 2;

// Settings that neither the command line nor the configuration can reach.
struct RunOptions {
  // Trusted authorities of the HTTPS senders instead of the system's, for
  // tests that run their own authority.
  std::string httpsCAFile;
  // Where reload requests come from; none when null.
  ReloadRequests* reloads = nullptr;
  // Told "READY=1" once every check has started, "STOPPING=1" at the stop;
  // a failure is said once in the message log.
  std::function<common::Status(std::string_view)> notify;
  // Called once every check has started, with the message log (the Windows
  // service mends its own settings there).
  std::function<void(common::MessageSink&)> started;
};

// The option names the agent knows; other option words are reported.
inline constexpr std::array<std::string_view, 7> kOptionNames = {"help", "?",      "version", "cfg",
                                                                  "list", "daemon", "test"};

// Runs the agent until `stop` is requested (or until it cannot go on) and
// returns the exit code. `daemon` writes messages to the log files instead of
// the standard output.
// Every reading of time goes through `clock`.
int Run(std::stop_token stop, const cmd::Args& args, bool daemon, common::Clock& clock,
        const RunOptions& options = {});

// The one sender that the validated configuration asks for.
std::shared_ptr<sender::Sender> NewSender(const config::Agent& agent, common::MessageSink& log, common::Clock& clock,
                                          const RunOptions& options = {});

}  // namespace vostrel::cmd
