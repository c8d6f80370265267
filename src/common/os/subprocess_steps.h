// What the platforms' command runners decide alike while a command runs:
// when it is killed, what the outcome then says, and when reading ends.
#pragma once

#include <functional>
#include <stop_token>

#include "common/os/command_deadline.h"
#include "common/os/subprocess.h"

namespace vostrel::common {

// Before each wait for output: at a stop, or once the deadline passed, the
// command is killed (`kill` may be called more than once) and the outcome
// says why. False when reading must end now: at a stop, or when the grace
// after the deadline is over.
bool KeepReading(std::stop_token stop, CommandDeadline& deadline, CommandOutcome& outcome,
                 const std::function<void()>& kill);

// While waiting for the end of the process, after a wait that did not see
// it end: a stop or a passed deadline kills it.
void KillWhenDue(std::stop_token stop, CommandDeadline& deadline, CommandOutcome& outcome,
                 const std::function<void()>& kill);

}  // namespace vostrel::common
