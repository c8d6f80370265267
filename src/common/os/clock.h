// The one clock of the agent: wall time for stamps, days and rates, steady
// time for steps and waits, and a wait that a stop ends at once. Passed in
// wherever time matters, so tests move a fake instead of sleeping.
#pragma once

#include <chrono>
#include <stop_token>

#include "common/localtime.h"

namespace vostrel::common {

using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime Wall() = 0;
  virtual SteadyTime Steady() = 0;
  // Waits until `deadline` or until a stop is requested, whichever comes
  // first; false when the stop came first. Costs one timer, no polling.
  virtual bool WaitUntil(std::stop_token stop, SteadyTime deadline) = 0;
  // How long code that waits on something else (a pipe, a process) may go
  // without reading this clock again. The system's clock is read exactly at
  // a deadline; a clock moved by hand must be looked at often to be seen.
  virtual std::chrono::milliseconds LongestOutsideWait() { return std::chrono::minutes(1); }
};

// The system's clocks; safe for concurrent use.
Clock& SystemClock();

// Waits for `duration` unless a stop comes first; false when it did.
bool Sleep(Clock& clock, std::stop_token stop, std::chrono::nanoseconds duration);

}  // namespace vostrel::common
