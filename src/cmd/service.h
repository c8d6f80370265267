// The agent as a Windows service: the handler that runs the run sequence,
// reports its states and turns stop requests into a stop of the run.
#pragma once

#include <chrono>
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

// The run sequence: run context, arguments, daemon flag, where reload
// requests arrive and what to call once every check has started; returns
// the exit code.
using RunFunction =
    std::function<int(std::stop_token, const cmd::Args&, bool, ReloadRequests*, std::function<void()> started)>;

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
  // While starting or stopping: how long the manager is to wait for the
  // next report, and the count of reports so far in that state.
  uint32_t waitHintMs;
  uint32_t checkPoint;
  bool operator==(const ServiceStatus&) const = default;
};

// A pending state is reported again this often, each time with the next
// check point, so that a long start (a large spool to read) or stop is not
// taken for a hung one.
inline constexpr std::chrono::seconds kPendingReportEvery{5};
inline constexpr uint32_t kPendingWaitHintMs = 30000;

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

// The run has started every check.
struct RunStarted {};
// Nothing came within the wait.
struct NoEvent {};

// The change requests of the manager, the run's start and its exit code,
// waited for together. Thread-safe.
class ServiceEvents {
 public:
  void Request(ChangeRequest r);
  void Started();
  void Exited(int code);
  // The start (first), the next request, or the exit code once the run has
  // ended; NoEvent after `limit`.
  std::variant<ChangeRequest, int, RunStarted, NoEvent> Wait(std::chrono::milliseconds limit);
  // The exit code, or none after `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<ChangeRequest> requests_;
  bool started_ = false;
  bool startTaken_ = false;
  std::optional<int> exit_;
};

// The service handler: runs `run` with daemon mode on and answers the
// manager until the run has ended; a parameter change asks the run to
// reload its configuration.
// The service reports RUNNING only once the run has started its checks: a
// configuration that cannot run fails the start instead of a running
// service that stops a moment later.
class ServiceHandler {
 public:
  ServiceHandler(cmd::Args args, RunFunction run, std::chrono::milliseconds pendingEvery = kPendingReportEvery)
      : args_(std::move(args)), run_(std::move(run)), pendingEvery_(pendingEvery) {}
  ServiceExit Execute(ServiceEvents& events, const std::function<void(const ServiceStatus&)>& report);

 private:
  cmd::Args args_;
  RunFunction run_;
  std::chrono::milliseconds pendingEvery_;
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
