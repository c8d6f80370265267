// The agent as a Windows service: the handler that runs the run sequence,
// reports its states and turns stop requests into a stop of the run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "cmd/args.h"
#include "cmd/reload_requests.h"
#include "common/os/clock.h"

namespace vostrel::cmd {

// The run sequence: run context, arguments, daemon flag and where reload
// requests arrive; returns the exit code.
using RunFunction = std::function<int(std::stop_token, const cmd::Args&, bool, ReloadRequests*)>;

// True only when the platform reports without error that the service
// control manager started this process. Decided without asking the manager,
// so a console start never waits on it.
bool IsService();

// Service states and control codes as the service manager numbers them.
enum class ServiceState : uint32_t { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };
inline constexpr uint32_t kAcceptStop = 1;
inline constexpr uint32_t kAcceptShutdown = 4;
inline constexpr uint32_t kAcceptParamChange = 8;
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;
// "sc control vostrel paramchange": read the configuration again, as
// SIGHUP does on Linux.
inline constexpr uint32_t kControlParamChange = 6;

struct ServiceStatus {
  ServiceState state;
  uint32_t accepts;  // mask of accepted requests
  bool operator==(const ServiceStatus&) const = default;
};

struct ChangeRequest {
  uint32_t control;
  ServiceStatus current;  // the status last reported, for interrogate
};

// What Execute returns: with `serviceSpecific` the manager records the code
// as the service's own exit code (Windows code 1066), else as the Windows
// exit code itself.
struct ServiceExit {
  bool serviceSpecific;
  uint32_t exitCode;
  bool operator==(const ServiceExit&) const = default;
};

// The change requests of the manager and the run's exit code, waited for
// together. Thread-safe.
class ServiceEvents {
 public:
  void Request(ChangeRequest r);
  void Exited(int code);
  // The next request, or the exit code once the run has ended.
  std::variant<ChangeRequest, int> Wait();
  int WaitExit();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<ChangeRequest> requests_;
  std::optional<int> exit_;
};

// The service handler: runs `run` with daemon mode on and answers the
// manager until the run has ended; a parameter change asks the run to
// reload its configuration.
class ServiceHandler {
 public:
  ServiceHandler(cmd::Args args, RunFunction run) : args_(std::move(args)), run_(std::move(run)) {}
  ServiceExit Execute(ServiceEvents& events, const std::function<void(const ServiceStatus&)>& report);

 private:
  cmd::Args args_;
  RunFunction run_;
};

// The name the service manager started this process under; empty in a
// console run.
std::string RunningServiceName();

// Runs the agent under the service manager as the service "vostrel", with
// the executable's directory as working directory; returns when it stopped.
// `observe` sees every status reported (for tests).
void RunService(const cmd::Args& args, common::Clock& clock, RunFunction run,
                std::function<void(const ServiceStatus&)> observe = nullptr);

}  // namespace vostrel::cmd
