// Clocks that tests move by hand.
//
// FakeClock: steady time jumps to the deadline of each wait instead of
// waiting, for code that runs on one thread; wall time is whatever the test
// sets with SetWall and AdvanceWall.
//
// ManualClock: time moves only when the test advances it, and a wait blocks
// until then or until its stop, for code that runs on threads of its own.
//
// Both are safe for concurrent use, and both ask code that waits on
// something else (a pipe, a process) to look at them every few
// milliseconds, so that a move of the test is seen at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/os/clock.h"

namespace vostrel::testing {

inline constexpr std::chrono::milliseconds kFakeOutsideWait{5};

class FakeClock : public common::Clock {
 public:
  explicit FakeClock(common::SystemTime startWall = {}) : wall_(startWall) {}

  common::SystemTime Wall() override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  void SetWall(common::SystemTime wall) {
    std::lock_guard lock(mu_);
    wall_ = wall;
  }
  void AdvanceWall(common::SystemTime::duration d) {
    std::lock_guard lock(mu_);
    wall_ += d;
  }
  common::SteadyTime Steady() override {
    std::lock_guard lock(mu_);
    common::SteadyTime now = steady_;
    steady_ += look_;
    return now;
  }
  bool WaitUntil(std::stop_token stop, common::SteadyTime deadline) override {
    std::function<void(int)> before;
    int n;
    {
      std::lock_guard lock(mu_);
      n = ++waits_;
      before = beforeWait_;
    }
    if (before) before(n);
    if (stop.stop_requested()) return false;
    std::lock_guard lock(mu_);
    if (deadline > steady_) steady_ = deadline;
    return true;
  }
  std::chrono::milliseconds LongestOutsideWait() override { return kFakeOutsideWait; }

  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    steady_ += std::chrono::duration_cast<common::SteadyTime::duration>(d);
  }
  // Every look at the steady time moves it on by `d` afterwards, as if the
  // work between two looks took that long.
  void AdvanceWithEachLook(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    look_ = std::chrono::duration_cast<common::SteadyTime::duration>(d);
  }
  // Seconds of steady time since the clock's start.
  double Seconds() const {
    std::lock_guard lock(mu_);
    return std::chrono::duration<double>(steady_ - common::SteadyTime{}).count();
  }
  int waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  // Runs before every wait with the wait's number (from 1), for example to
  // request a stop in the middle of one.
  void BeforeWait(std::function<void(int)> f) {
    std::lock_guard lock(mu_);
    beforeWait_ = std::move(f);
  }

 private:
  mutable std::mutex mu_;
  common::SystemTime wall_;
  common::SteadyTime steady_{};
  common::SteadyTime::duration look_{};
  int waits_ = 0;
  std::function<void(int)> beforeWait_;
};

class ManualClock : public common::Clock {
 public:
  common::SystemTime Wall() override {
    std::lock_guard lock(mu_);
    return common::SystemTime{} +
           std::chrono::duration_cast<common::SystemTime::duration>(steady_ - common::SteadyTime{});
  }
  common::SteadyTime Steady() override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  bool WaitUntil(std::stop_token stop, common::SteadyTime deadline) override {
    std::unique_lock lock(mu_);
    ++waiting_;
    ++waitsBegun_;
    changed_.notify_all();
    bool reached = changed_.wait(lock, stop, [&] { return steady_ >= deadline; });
    --waiting_;
    changed_.notify_all();
    return reached;
  }
  std::chrono::milliseconds LongestOutsideWait() override { return kFakeOutsideWait; }

  // Moves both times on and wakes the waits that are due.
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    steady_ += std::chrono::duration_cast<common::SteadyTime::duration>(d);
    changed_.notify_all();
  }
  // Blocks until exactly `n` threads wait on this clock; false when that
  // did not come about within a minute of real time (a fault, not a slow
  // machine: a step takes microseconds).
  bool AwaitWaiters(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return waiting_ == n; });
  }
  int waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  int waitsBegun() const {
    std::lock_guard lock(mu_);
    return waitsBegun_;
  }
  // Blocks until `n` waits have begun since the clock was made, counting
  // those that ended; false after a minute of real time.
  bool AwaitWaitsBegun(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return waitsBegun_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  common::SteadyTime steady_{};
  int waiting_ = 0;
  int waitsBegun_ = 0;
};

}  // namespace vostrel::testing
