// When a check worker measures: steps spaced start to start on the agent's
// clock, optionally a sooner first step and a limited number of steps.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "common/os/clock.h"

namespace vostrel::check {

// What a caller may change about the steps; the default measures at every
// step until stopped.
struct Schedule {
  // The first step comes this long after the start when that is sooner
  // than one step.
  std::optional<std::chrono::seconds> firstStep;
  // How many steps are waited for; no limit when negative.
  int64_t steps = -1;
};

// The step times of one worker. Only its own worker uses it.
class StepSchedule {
 public:
  StepSchedule(common::Clock& clock, std::chrono::seconds step, Schedule schedule)
      : clock_(clock), step_(step), schedule_(schedule) {}

  // Starts counting: the first step is due one step (or the sooner first
  // step) from now.
  void Start();
  // True when the next step is due, false when the agent stops or the
  // schedule has ended. After an overrun the next step comes at once.
  bool WaitForNext(std::stop_token stop);

  // The same for a caller that does the waiting: whether another step is
  // wanted (counting it), when it is due, and that it begins now.
  bool TakeNext();
  common::SteadyTime Due() const { return nextRun_; }
  // A step taken a little before its time (with others due just after it)
  // keeps its place: the next one is due a step after the due time.
  void StepBegins() { nextRun_ = std::max(clock_.Steady(), nextRun_) + step_; }

 private:
  common::Clock& clock_;
  const std::chrono::seconds step_;
  Schedule schedule_;
  common::SteadyTime nextRun_{};
};

}  // namespace vostrel::check
