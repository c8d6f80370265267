// Counting results that did not reach their recipient, for reports that
// may come at most once per 10 seconds: each report carries the number lost
// since the one before, so that the message log accounts for every result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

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
    unreported_.fetch_add(1);
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Steady().time_since_epoch()).count();
    int64_t last = lastReport_.load();
    if (last != kNever && now - last < std::chrono::nanoseconds(kEvery).count()) return 0;
    if (!lastReport_.compare_exchange_strong(last, now)) return 0;
    return unreported_.exchange(0);
  }

  // Counts one lost result for the next report without asking for one.
  void CountQuietly() { unreported_.fetch_add(1); }

  // The count not yet reported, taken (0 when none): for the last report.
  int64_t TakeRest() { return unreported_.exchange(0); }

 private:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

  common::Clock& clock_;
  std::atomic<int64_t> unreported_{0};
  std::atomic<int64_t> lastReport_{kNever};
};

}  // namespace vostrel::sender
