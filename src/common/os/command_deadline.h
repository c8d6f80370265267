// The time limit of a running command, read on the agent's clock, shared by
// the POSIX and the Windows runner: the command is killed when its limit
// passes, and its pipes are given up a grace period later (a process it left
// behind may still hold them).
#pragma once

#include <chrono>

#include "common/os/clock.h"

namespace vostrel::common {

class CommandDeadline {
 public:
  // The limit is `limit` from now on `clock`, which must outlive this.
  CommandDeadline(Clock& clock, std::chrono::nanoseconds limit,
                  std::chrono::milliseconds grace = std::chrono::seconds(1));

  // The limit has come.
  bool Passed();
  // The grace after the limit is over too.
  bool GraceOver();
  // How long a wait on the operating system may last before the limit (or,
  // once it has passed, the end of the grace) needs a look: never longer
  // than the clock allows a wait outside it to last.
  std::chrono::milliseconds WaitBudget();

  std::chrono::milliseconds grace() const { return grace_; }

 private:
  Clock& clock_;
  SteadyTime limit_;
  std::chrono::milliseconds grace_;
  bool passed_ = false;
};

}  // namespace vostrel::common
