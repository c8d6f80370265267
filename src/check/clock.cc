#include "check/clock.h"

#include <condition_variable>
#include <mutex>

namespace vostrel::check {
namespace {

class SteadyStepClock final : public StepClock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(std::stop_token stop, time_point deadline) override {
    // Each waiter has its own lock and condition: nothing ever notifies
    // them but the stop request.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

StepClock& SystemStepClock() {
  static SteadyStepClock clock;
  return clock;
}

bool sleep(StepClock& clock, std::stop_token stop, std::chrono::nanoseconds duration) {
  return clock.WaitUntil(stop, clock.Now() + std::chrono::duration_cast<StepClock::time_point::duration>(duration));
}

}  // namespace vostrel::check
