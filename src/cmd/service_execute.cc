/*
 * Runs the agent on a worker thread while the calling thread answers the service manager.
 * Requests, the start and the exit code reach Execute through ServiceEvents, whose fields share
 * one mutex and one condition variable. Execute reports start pending, then running, then stop
 * pending; the stopped state is left to its caller, which gets the exit code.
 */
#include <thread>

#include "cmd/service.h"

namespace vostrel::cmd {

void ServiceEvents::Request(ChangeRequest r) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(r);
  }
  changed_.notify_all();
}

void ServiceEvents::Exited(int code) {
  {
    std::lock_guard lock(mu_);
    exit_ = code;
  }
  changed_.notify_all();
}

void ServiceEvents::Started() {
  {
    std::lock_guard lock(mu_);
    started_ = true;
  }
  changed_.notify_all();
}

std::variant<ChangeRequest, int, RunStarted, NoEvent> ServiceEvents::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, limit,
                         [this] { return !requests_.empty() || exit_.has_value() || (started_ && !startTaken_); })) {
    return NoEvent{};
  }
  // The start goes out before anything else and only once. If the run starts and exits with 0
  // before the first Wait, that call returns RunStarted and the next returns 0.
  if (started_ && !startTaken_) {
    startTaken_ = true;
    return RunStarted{};
  }
  if (!requests_.empty()) {
    ChangeRequest r = requests_.front();
    requests_.pop_front();
    return r;
  }
  // The code is read but not cleared, so a later wait still finds it.
  return *exit_;
}

std::optional<int> ServiceEvents::WaitExit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, limit, [this] { return exit_.has_value(); })) return std::nullopt;
  return *exit_;
}

ServiceExit ServiceHandler::Execute(ServiceEvents& events, const std::function<void(const ServiceStatus&)>& report) {
  uint32_t checkPoint = 0;
  // The check point rises before each report, so a state begins at 1; the zero mask accepts no
  // stop, shutdown or parameter change while pending.
  auto pending = [&](ServiceState state) { report({state, 0, kPendingWaitHintMs, ++checkPoint}); };
  pending(ServiceState::kStartPending);
  std::stop_source stop;
  ReloadRequests reloads;
  // Declared after stop and reloads, so it is joined before the objects its lambda refers to are
  // destroyed.
  std::jthread worker(
      [&] { events.Exited(run_(stop.get_token(), args_, true, &reloads, [&events] { events.Started(); })); });
  const ServiceStatus running{ServiceState::kRunning, kAcceptStop | kAcceptShutdown | kAcceptParamChange, 0, 0};
  bool isRunning = false;
  for (;;) {
    auto event = events.Wait(pendingEvery_);
    if (std::holds_alternative<NoEvent>(event)) {
      if (!isRunning) pending(ServiceState::kStartPending);
      continue;
    }
    if (std::holds_alternative<RunStarted>(event)) {
      isRunning = true;
      report(running);
      continue;
    }
    if (auto* code = std::get_if<int>(&event)) {
      // The run ended by itself (no configuration, no active check).
      stop.request_stop();
      // An exit code of 3 gives {true, 3}; 0 gives {false, 0}.
      return {*code != 0, static_cast<uint32_t>(*code)};
    }
    const ChangeRequest& r = std::get<ChangeRequest>(event);
    if (r.control == kControlStop || r.control == kControlShutdown) {
      // Stopping is a new pending state, so its count starts again at 1.
      checkPoint = 0;
      pending(ServiceState::kStopPending);
      stop.request_stop();
      for (;;) {
        if (auto code = events.WaitExit(pendingEvery_)) return {false, static_cast<uint32_t>(*code)};
        pending(ServiceState::kStopPending);
      }
    }
    if (r.control == kControlInterrogate) report(r.current);
    if (r.control == kControlParamChange) reloads.Request();
  }
}

}  // namespace vostrel::cmd
