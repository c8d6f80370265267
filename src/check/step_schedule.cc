/*
 * Keeps one worker's due time and remaining step count; Start must come before the first wait,
 * which measures against the due time it sets.
 */
#include "check/step_schedule.h"

namespace vostrel::check {

void StepSchedule::Start() {
  std::chrono::seconds first = step_;
  if (schedule_.firstStep && *schedule_.firstStep < first) first = *schedule_.firstStep;
  nextRun_ = clock_.Steady() + first;
}

bool StepSchedule::WaitForNext(std::stop_token stop) {
  if (!TakeNext()) return false;
  if (nextRun_ > clock_.Steady() && !clock_.WaitUntil(stop, nextRun_)) return false;
  StepBegins();
  return !stop.stop_requested();
}

bool StepSchedule::TakeNext() {
  if (schedule_.steps == 0) return false;
  // A negative count is never lowered, so it stays unlimited.
  if (schedule_.steps > 0) --schedule_.steps;
  return true;
}

}  // namespace vostrel::check
