#include <algorithm>

#include "common/stop_wait.h"

namespace vostrel::common {
namespace {

// How often a wait looks at its stop token.
constexpr std::chrono::milliseconds kStopLook{10};

}  // namespace

// No stop callback here: with this runtime (mingw-w64's libstdc++ 12), the
// end of a std::stop_callback whose callback another thread is running
// waits on a semaphore whose wake-up can be lost, and the waiting thread
// then never ends (seen under wine as a stop that hung). The wait looks at
// the token every 10 ms instead (a stop must end the service before an
// installer replaces its files): a stop takes at most that long to be
// seen; a notification still ends the wait at once.
bool WaitOrStop(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                const std::function<bool()>& holds, std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (!holds()) {
    auto now = std::chrono::steady_clock::now();
    if (stop.stop_requested() || (deadline && now >= *deadline)) return holds();
    auto until = now + kStopLook;
    if (deadline) until = std::min(until, *deadline);
    cv.wait_until(lock, until);
  }
  return true;
}

}  // namespace vostrel::common
