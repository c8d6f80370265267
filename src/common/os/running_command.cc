/*
 * Drives a command through start, reading, waiting and collecting, and decides when it is killed;
 * the outcome records why.
 */
#include "common/os/running_command.h"

namespace vostrel::common {

bool RunningCommand::KeepReading() {
  if (stop_.stop_requested()) {
    outcome_.stopped = true;
    Kill();
    return false;
  }
  if (deadline_.Passed()) {
    if (!outcome_.timedOut) {
      outcome_.timedOut = true;
      Kill();
    }
    // During the grace, reading goes on after the kill to drain what the pipes still hold.
    if (deadline_.GraceOver()) return false;
  }
  return true;
}

void RunningCommand::KillWhenDue() {
  if (stop_.stop_requested()) {
    outcome_.stopped = true;
    Kill();
  } else if (deadline_.Passed()) {
    outcome_.timedOut = true;
    Kill();
  }
}

Result<CommandOutcome> RunCommand(const std::vector<std::string>& argv, std::stop_token stop, CommandDeadline& deadline,
                                  const LineHandler& onLine) {
  if (argv.empty()) return Fail("empty command");
  RunningCommand command(stop, deadline);
  if (auto started = command.Start(argv); !started) return std::unexpected(started.error());
  command.ReadOutput(onLine);
  // Without a seen end, Finish could block on the process, so it is skipped and exitCode stays -1.
  if (command.AwaitEnd()) command.Finish();
  return command.outcome();
}

}  // namespace vostrel::common
