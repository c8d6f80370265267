// The service handler against a fake service manager.
#include <gtest/gtest.h>

#include <algorithm>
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
    return [this](std::stop_token stop, const cmd::Args&, bool daemon, ReloadRequests* reloads,
                  std::function<void()> started) {
      sawDaemon = daemon;
      // A run that ends by itself never got its checks started.
      if (!endsWith) started();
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

const ServiceStatus kStarting{ServiceState::kStartPending, 0, kPendingWaitHintMs, 1};
const ServiceStatus kRunning{ServiceState::kRunning, kAcceptStop | kAcceptShutdown | kAcceptParamChange, 0, 0};
const ServiceStatus kStopping{ServiceState::kStopPending, 0, kPendingWaitHintMs, 1};

TEST(Service, AStopRequestStopsTheRun) {
  for (uint32_t control : {kControlStop, kControlShutdown}) {
    FakeRun run;
    Recorder rec;
    ServiceEvents events;
    ServiceHandler s(cmd::Args({"-cfg", "x.xml"}), run.Function(), 1h);  // no second pending report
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
  ServiceHandler s(cmd::Args({}), run.Function(), 1h);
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

// A configuration that cannot run: the service never reports RUNNING, so
// its start fails with the code instead of a service that stops a moment
// after it ran.
TEST(Service, ARunThatEndsByItselfReportsItsCodeAsTheServicesOwn) {
  FakeRun run;
  run.endsWith = 2;
  Recorder rec;
  ServiceEvents events;
  EXPECT_EQ(ServiceHandler(cmd::Args({}), run.Function(), 1h).Execute(events, rec.Function()), (ServiceExit{true, 2}));
  EXPECT_EQ(rec.statuses, (std::vector<ServiceStatus>{kStarting}));

  FakeRun clean;
  clean.endsWith = 0;
  ServiceEvents again;
  EXPECT_EQ(ServiceHandler(cmd::Args({}), clean.Function()).Execute(again, rec.Function()), (ServiceExit{false, 0}));
}

// A long start or stop is reported again and again, each report with the
// next check point, until the run has started or ended.
TEST(Service, ALongStartAndStopAreReportedWithGrowingCheckPoints) {
  std::atomic<bool> go{false}, stopped{false};
  RunFunction run = [&](std::stop_token stop, const cmd::Args&, bool, ReloadRequests*, std::function<void()> started) {
    while (!go) std::this_thread::sleep_for(1ms);
    started();
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    while (!stopped) std::this_thread::sleep_for(1ms);
    return 0;
  };
  Recorder rec;
  ServiceEvents events;
  auto count = [&rec](ServiceState state) {
    std::lock_guard lock(rec.mu);
    return std::count_if(rec.statuses.begin(), rec.statuses.end(),
                         [state](const ServiceStatus& s) { return s.state == state; });
  };
  auto await = [&](ServiceState state, long n) {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (count(state) < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return count(state) >= n;
  };
  std::jthread manager([&] {
    EXPECT_TRUE(await(ServiceState::kStartPending, 3));
    go = true;
    EXPECT_TRUE(await(ServiceState::kRunning, 1));
    events.Request({kControlStop, kRunning});
    EXPECT_TRUE(await(ServiceState::kStopPending, 3));
    stopped = true;
  });
  EXPECT_EQ(ServiceHandler(cmd::Args({}), run, 1ms).Execute(events, rec.Function()), (ServiceExit{false, 0}));
  manager.join();
  std::vector<ServiceStatus> seen = rec.statuses;
  uint32_t last = 0;
  ServiceState phase = ServiceState::kStartPending;
  for (const ServiceStatus& s : seen) {
    if (s.state == ServiceState::kRunning) {
      EXPECT_EQ(s, kRunning);
      phase = ServiceState::kRunning;
      last = 0;
      continue;
    }
    EXPECT_EQ(s.waitHintMs, kPendingWaitHintMs);
    EXPECT_EQ(s.checkPoint, last + 1) << static_cast<int>(s.state);
    last = s.checkPoint;
    if (phase == ServiceState::kRunning) {
      EXPECT_EQ(s.state, ServiceState::kStopPending);
    }
  }
  EXPECT_EQ(seen.front().state, ServiceState::kStartPending);
  EXPECT_EQ(seen.back().state, ServiceState::kStopPending);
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
