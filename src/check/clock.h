// The monotonic clock that schedules the steps of the checks, replaceable so
// that scheduling can be tested without waiting.
#pragma once

#include <chrono>
#include <stop_token>

namespace vostrel::check {

class StepClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~StepClock() = default;
  virtual time_point Now() = 0;
  // Waits until `deadline` or until a stop is requested, whichever comes
  // first; false when the stop came first. Costs one timer, no polling.
  virtual bool WaitUntil(std::stop_token stop, time_point deadline) = 0;
};

// The steady clock of the system; safe for concurrent use.
StepClock& SystemStepClock();

// Waits for `duration` unless a stop comes first; false when it did.
bool sleep(StepClock& clock, std::stop_token stop, std::chrono::nanoseconds duration);

}  // namespace vostrel::check
