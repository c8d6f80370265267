/*
 * Hands the wait to the standard library's stop-token overloads, timed only when a deadline is
 * given, and returns the predicate's last answer.
 */
#include "common/stop_wait.h"

namespace vostrel::common {

bool WaitOrStop(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                const std::function<bool()>& holds, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (deadline) return cv.wait_until(lock, stop, *deadline, holds);
  return cv.wait(lock, stop, holds);
}

}  // namespace vostrel::common
