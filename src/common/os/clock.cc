#include "common/os/clock.h"

#include <condition_variable>
#include <mutex>

#include "common/stop_wait.h"

namespace vostrel::common {
namespace {

class RealClock final : public Clock {
 public:
  SystemTime Wall() override { return std::chrono::system_clock::now(); }
  SteadyTime Steady() override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(std::stop_token stop, SteadyTime deadline) override {
    // Each waiter has its own lock and condition: nothing ever notifies
    // them but the stop request.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    WaitOrStop(cv, lock, stop, [] { return false; }, deadline);
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

bool Sleep(Clock& clock, std::stop_token stop, std::chrono::nanoseconds duration) {
  return clock.WaitUntil(stop, clock.Steady() + std::chrono::duration_cast<SteadyTime::duration>(duration));
}

}  // namespace vostrel::common
