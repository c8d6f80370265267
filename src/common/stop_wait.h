// Waiting on a condition until it holds or a stop is requested. Every wait
// of the agent that a stop must end goes through here: a stop ends it at
// once, through a stop callback (on Windows that needs the build's
// semaphore switch; see the top CMakeLists.txt).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vostrel::common {

// With `lock` held on the mutex that guards what `holds` reads: waits until
// `holds()` is true (true), or a stop is requested or `deadline` passes
// (then what `holds()` says). Whoever changes what `holds` reads notifies
// `cv`.
bool WaitOrStop(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                const std::function<bool()>& holds,
                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace vostrel::common
