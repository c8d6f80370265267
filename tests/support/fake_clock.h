// A clock that tests move by hand: steady time jumps to the deadline of
// each wait instead of waiting; wall time is whatever the test sets in
// `wall` and does not move by itself.
#pragma once

#include <functional>

#include "common/clock.h"

namespace vostrel::testing {

class FakeClock : public common::Clock {
 public:
  explicit FakeClock(common::SystemTime startWall = {}) : wall(startWall) {}

  common::SystemTime Wall() override { return wall; }
  common::SteadyTime Steady() override {
    common::SteadyTime now = steady_;
    steady_ += look_;
    return now;
  }
  bool WaitUntil(std::stop_token stop, common::SteadyTime deadline) override {
    ++waits_;
    if (beforeWait_) beforeWait_(waits_);
    if (stop.stop_requested()) return false;
    if (deadline > steady_) steady_ = deadline;
    return true;
  }

  void Advance(std::chrono::nanoseconds d) { steady_ += std::chrono::duration_cast<common::SteadyTime::duration>(d); }
  // Every look at the steady time moves it on by `d` afterwards, as if the
  // work between two looks took that long.
  void AdvanceWithEachLook(std::chrono::nanoseconds d) {
    look_ = std::chrono::duration_cast<common::SteadyTime::duration>(d);
  }
  // Seconds of steady time since the clock's start.
  double Seconds() const { return std::chrono::duration<double>(steady_ - common::SteadyTime{}).count(); }
  int waits() const { return waits_; }
  // Runs before every wait with the wait's number (from 1), for example to
  // request a stop in the middle of one.
  void BeforeWait(std::function<void(int)> f) { beforeWait_ = std::move(f); }

  common::SystemTime wall;

 private:
  common::SteadyTime steady_{};
  common::SteadyTime::duration look_{};
  int waits_ = 0;
  std::function<void(int)> beforeWait_;
};

}  // namespace vostrel::testing
