/*
 * Fixes the limit as a steady-clock deadline; WaitBudget aims at the end of the grace only after
 * Passed has noticed the limit, and gives 0 between the two.
 */
#include "common/os/command_deadline.h"

#include <algorithm>

namespace vostrel::common {

CommandDeadline::CommandDeadline(Clock& clock, std::chrono::nanoseconds limit, std::chrono::milliseconds grace)
    : clock_(clock), limit_(clock.Steady() + std::chrono::duration_cast<SteadyTime::duration>(limit)), grace_(grace) {}

bool CommandDeadline::Passed() {
  passed_ = passed_ || clock_.Steady() >= limit_;
  return passed_;
}

bool CommandDeadline::GraceOver() { return clock_.Steady() >= limit_ + grace_; }

std::chrono::milliseconds CommandDeadline::WaitBudget() {
  SteadyTime until = passed_ ? limit_ + grace_ : limit_;
  // Rounded up: 0.4 ms left gives 1 ms, as 0 would end the wait early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock_.Steady());
  return std::clamp(left, std::chrono::milliseconds(0), clock_.LongestOutsideWait());
}

}  // namespace vostrel::common
