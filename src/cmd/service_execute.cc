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

std::variant<ChangeRequest, int> ServiceEvents::Wait() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !requests_.empty() || exit_.has_value(); });
  if (!requests_.empty()) {
    ChangeRequest r = requests_.front();
    requests_.pop_front();
    return r;
  }
  return *exit_;
}

int ServiceEvents::WaitExit() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return exit_.has_value(); });
  return *exit_;
}

ServiceExit ServiceHandler::Execute(ServiceEvents& events, const std::function<void(const ServiceStatus&)>& report) {
  report({ServiceState::kStartPending, 0});
  std::stop_source stop;
  ReloadRequests reloads;
  std::jthread worker([&] { events.Exited(run_(stop.get_token(), args_, true, &reloads)); });
  const ServiceStatus running{ServiceState::kRunning, kAcceptStop | kAcceptShutdown | kAcceptParamChange};
  report(running);
  for (;;) {
    auto event = events.Wait();
    if (auto* code = std::get_if<int>(&event)) {
      // The run ended by itself (no configuration, no active check).
      stop.request_stop();
      return {*code != 0, static_cast<uint32_t>(*code)};
    }
    const ChangeRequest& r = std::get<ChangeRequest>(event);
    if (r.control == kControlStop || r.control == kControlShutdown) {
      report({ServiceState::kStopPending, 0});
      stop.request_stop();
      return {false, static_cast<uint32_t>(events.WaitExit())};
    }
    if (r.control == kControlInterrogate) report(r.current);
    if (r.control == kControlParamChange) reloads.Request();
  }
}

}  // namespace vostrel::cmd
