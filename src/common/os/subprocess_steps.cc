/*
 * Turns a stop request or a passed deadline into a kill and a flag in the outcome; a stop is
 * tested first, so it wins when both hold.
 */
#include "common/os/subprocess_steps.h"

namespace vostrel::common {

bool KeepReading(std::stop_token stop, CommandDeadline& deadline, CommandOutcome& outcome,
                 const std::function<void()>& kill) {
  if (stop.stop_requested()) {
    outcome.stopped = true;
    kill();
    return false;
  }
  if (deadline.Passed()) {
    // Kills on the first pass only; later passes within the grace just go on reading.
    if (!outcome.timedOut) {
      outcome.timedOut = true;
      kill();
    }
    if (deadline.GraceOver()) return false;
  }
  return true;
}

void KillWhenDue(std::stop_token stop, CommandDeadline& deadline, CommandOutcome& outcome,
                 const std::function<void()>& kill) {
  if (stop.stop_requested()) {
    outcome.stopped = true;
    kill();
  } else if (deadline.Passed()) {
    outcome.timedOut = true;
    kill();
  }
}

}  // namespace vostrel::common
