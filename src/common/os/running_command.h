// One command from its start until its end is known, as RunCommand drives
// it. What the platforms do alike (when to kill, what the outcome then
// says, when reading ends) is in running_command.cc; their handles and
// calls are in subprocess_posix.cc and subprocess_windows.cc.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/os/command_deadline.h"
#include "common/os/subprocess.h"

namespace vostrel::common {

class RunningCommand {
 public:
  RunningCommand(std::stop_token stop, CommandDeadline& deadline);
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

  // Starts `argv` with its output on two new pipes.
  Status Start(const std::vector<std::string>& argv);
  // Reads until both streams end; kills at the deadline, gives up reading a
  // grace period later, and stops at once when the agent stops.
  void ReadOutput(const LineHandler& onLine);
  // Waits for the end of the process, still under the deadline and the
  // stop. False when the agent stops and the process, killed, still has
  // not ended after kStuckProcessLimitMs (stuck in the kernel): the stop
  // does not wait for it any longer.
  bool AwaitEnd();
  // Collects the ended process and takes its exit code.
  void Finish();

  CommandOutcome& outcome() { return outcome_; }

 private:
  struct Handles;  // the platform's

  // Before each wait for output: at a stop, or once the deadline passed,
  // kills the command and says why in the outcome. False when reading must
  // end now: at a stop, or when the grace after the deadline is over.
  bool KeepReading();
  // While waiting for the end, after a wait that did not see it: a stop or
  // a passed deadline kills the command.
  void KillWhenDue();
  // Kills the command and everything it started; once.
  void Kill();

  std::stop_token stop_;
  CommandDeadline& deadline_;
  CommandOutcome outcome_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace vostrel::common
