// Reload requests, from the signal capture (or the service control) to the
// running agent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vostrel::cmd {

class ReloadRequests {
 public:
  // Asks for a reload; requests that come before the agent takes one are
  // carried out together.
  void Request() {
    {
      std::lock_guard lock(mu_);
      pending_ = true;
    }
    cv_.notify_all();
  }

  // Waits for a request and takes it (true), or for `stop` (false).
  bool Wait(std::stop_token stop) {
    std::unique_lock lock(mu_);
    // The stop wakes the wait. On Windows the wait also looks again every
    // second, so that a wake-up the platform loses (seen under wine, where a
    // service stop then never ended) costs a second instead of the stop;
    // elsewhere an idle agent does not wake for nothing.
    while (!pending_) {
      if (stop.stop_requested()) return false;
#ifdef _WIN32
      cv_.wait_for(lock, stop, std::chrono::seconds(1), [this] { return pending_; });
#else
      cv_.wait(lock, stop, [this] { return pending_; });
#endif
    }
    pending_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

}  // namespace vostrel::cmd
