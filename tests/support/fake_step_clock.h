// A step clock that jumps instead of waiting, for scheduling tests.
#pragma once

#include <functional>
#include <vector>

#include "check/clock.h"

namespace vostrel::testing {

class FakeStepClock : public check::StepClock {
 public:
  time_point Now() override { return now_; }
  bool WaitUntil(std::stop_token stop, time_point deadline) override {
    ++waits_;
    if (beforeWait_) beforeWait_(waits_);
    if (stop.stop_requested()) return false;
    if (deadline > now_) now_ = deadline;
    return true;
  }

  void Advance(std::chrono::nanoseconds d) { now_ += std::chrono::duration_cast<time_point::duration>(d); }
  // Seconds since the clock's start.
  double Seconds() const { return std::chrono::duration<double>(now_ - time_point{}).count(); }
  int waits() const { return waits_; }
  // Runs before every wait with the wait's number (from 1), for example to
  // request a stop in the middle of one.
  void BeforeWait(std::function<void(int)> f) { beforeWait_ = std::move(f); }

 private:
  time_point now_{};
  int waits_ = 0;
  std::function<void(int)> beforeWait_;
};

}  // namespace vostrel::testing
