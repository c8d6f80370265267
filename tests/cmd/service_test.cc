// The service handler against a fake service manager.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cmd/reload_requests.h"
#include "cmd/service.h"

namespace vostrel::cmd {
namespace {

using namespace std::chrono_literals;

// A run sequence that waits for its stop, or ends by itself with a code.
struct FakeRun {
  std::optional<int> endsWith;  // ends at once with this code
  int onStop = 0;               // the code after a stop
  std::atomic<bool> sawDaemon{false};

  // Takes reload requests until its stop, as the agent's run does.
  RunFunction Function() {
    return [this](std::stop_token stop, const cmd::Args&, bool daemon, ReloadRequests* reloads) {
      sawDaemon = daemon;
      Count(started_);
      if (endsWith) return *endsWith;
      while (reloads->Wait(stop)) Count(reloaded_);
      return onStop;
    };
  }

  // Each waits at most a minute: a handler that never runs the run fails
  // the test instead of hanging the suite.
  bool AwaitStarted() { return AwaitCount(started_, 1); }
  bool AwaitReloads(int n) { return AwaitCount(reloaded_, n); }
  int reloaded() {
    std::lock_guard lock(mu_);
    return reloaded_;
  }

 private:
  void Count(int& counter) {
    std::lock_guard lock(mu_);
    ++counter;
    changed_.notify_all();
  }
  bool AwaitCount(int& counter, int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 1min, [&] { return counter >= n; });
  }

  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0;
  int reloaded_ = 0;
};

struct Recorder {
  std::mutex mu;
  std::vector<ServiceStatus> statuses;
  std::function<void(const ServiceStatus&)> Function() {
    return [this](const ServiceStatus& s) {
      std::lock_guard lock(mu);
      statuses.push_back(s);
    };
  }
};

const ServiceStatus kStarting{ServiceState::kStartPending, 0};
const ServiceStatus kRunning{ServiceState::kRunning, kAcceptStop | kAcceptShutdown | kAcceptParamChange};
const ServiceStatus kStopping{ServiceState::kStopPending, 0};

TEST(Service, AStopRequestStopsTheRun) {
  for (uint32_t control : {kControlStop, kControlShutdown}) {
    FakeRun run;
    Recorder rec;
    ServiceEvents events;
    ServiceHandler s(cmd::Args({"-cfg", "x.xml"}), run.Function());
    std::jthread manager([&] {
      EXPECT_TRUE(run.AwaitStarted());
      events.Request({kControlInterrogate, kRunning});
      events.Request({7, kRunning});  // pause: ignored
      events.Request({control, kRunning});
    });
    EXPECT_EQ(s.Execute(events, rec.Function()), (ServiceExit{false, 0}));
    EXPECT_TRUE(run.sawDaemon);
    EXPECT_EQ(rec.statuses, (std::vector<ServiceStatus>{kStarting, kRunning, kRunning, kStopping}));
  }
}

// "sc control vostrel paramchange" reaches the run as a reload request,
// and the service goes on running.
TEST(Service, AParameterChangeAsksTheRunToReload) {
  FakeRun run;
  Recorder rec;
  ServiceEvents events;
  ServiceHandler s(cmd::Args({}), run.Function());
  std::jthread manager([&] {
    EXPECT_TRUE(run.AwaitStarted());
    events.Request({kControlParamChange, kRunning});
    EXPECT_TRUE(run.AwaitReloads(1));
    events.Request({kControlStop, kRunning});
  });
  EXPECT_EQ(s.Execute(events, rec.Function()), (ServiceExit{false, 0}));
  EXPECT_EQ(run.reloaded(), 1);
  EXPECT_EQ(rec.statuses, (std::vector<ServiceStatus>{kStarting, kRunning, kStopping}));
}

TEST(Service, ARunThatEndsByItselfReportsItsCodeAsTheServicesOwn) {
  FakeRun run;
  run.endsWith = 2;
  Recorder rec;
  ServiceEvents events;
  EXPECT_EQ(ServiceHandler(cmd::Args({}), run.Function()).Execute(events, rec.Function()), (ServiceExit{true, 2}));
  EXPECT_EQ(rec.statuses, (std::vector<ServiceStatus>{kStarting, kRunning}));

  FakeRun clean;
  clean.endsWith = 0;
  ServiceEvents again;
  EXPECT_EQ(ServiceHandler(cmd::Args({}), clean.Function()).Execute(again, rec.Function()), (ServiceExit{false, 0}));
}

TEST(Service, AStopWhileStartingRecordsTheCodeAsTheWindowsCode) {
  FakeRun run;
  run.onStop = 2;  // the run then finds no active check
  ServiceEvents events;
  events.Request({kControlStop, kStarting});  // already waiting when Execute begins
  Recorder rec;
  EXPECT_EQ(ServiceHandler(cmd::Args({}), run.Function()).Execute(events, rec.Function()), (ServiceExit{false, 2}));
}

}  // namespace
}  // namespace vostrel::cmd
