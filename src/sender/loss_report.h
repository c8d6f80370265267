// Counting results that did not reach their recipient, for reports that
// may come at most once per 10 seconds: each report carries the number lost
// since the one before, so that the message log accounts for every result.
// What is left unreported is written at the next delivery and at the stop,
// with the time of the first of those losses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "common/localtime.h"
#include "common/os/clock.h"

namespace vostrel::sender {

class LossReport {
 public:
  static constexpr std::chrono::seconds kEvery{10};

  // Reports are spaced on the steady time of `clock`, which a changed
  // system time does not move.
  explicit LossReport(common::Clock& clock) : clock_(clock) {}

  // Counts one lost result. Returns how many to report now, this one
  // included, when the last report is 10 seconds ago or there was none;
  // else 0 (the count waits for the next report). One of several callers
  // at the same moment gets the whole count.
  int64_t Count() {
    std::lock_guard lock(mu_);
    Add();
    common::SteadyTime now = clock_.Steady();
    if (lastReport_ && now - *lastReport_ < kEvery) return 0;
    lastReport_ = now;
    return Take();
  }

  // Counts one lost result for the next report without asking for one.
  void CountQuietly() {
    std::lock_guard lock(mu_);
    Add();
  }

  // The count not yet reported, taken (0 when none).
  int64_t TakeRest() {
    std::lock_guard lock(mu_);
    return Take();
  }

  // "ERROR N results not delivered since <time>." for the count not yet
  // reported, taken; nothing when none. For the first delivery after
  // losses and for the stop. Cheap when nothing was lost.
  std::optional<std::string> TakePendingLine();

 private:
  // With mu_ held.
  void Add() {
    if (unreported_.fetch_add(1, std::memory_order_relaxed) == 0) since_ = clock_.Wall();
  }
  int64_t Take() { return unreported_.exchange(0, std::memory_order_relaxed); }

  common::Clock& clock_;
  std::mutex mu_;
  std::atomic<int64_t> unreported_{0};
  common::SystemTime since_{};  // the first loss not yet reported
  std::optional<common::SteadyTime> lastReport_;
};

}  // namespace vostrel::sender
