// Reload requests, from the signal capture (or the service control) to the
// running agent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "common/stop_wait.h"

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
    // The stop wakes the wait.
    if (!common::WaitOrStop(cv_, lock, stop, [this] { return pending_; })) return false;
    pending_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

}  // namespace vostrel::cmd
