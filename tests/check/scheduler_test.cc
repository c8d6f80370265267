#include "check/scheduler.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "support/fake_clock.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"
#include "support/tempdir.h"

namespace vostrel::check {
namespace {

using namespace std::chrono_literals;

size_t ThreadsOfThisProcess() {
  // A sanitizer starts a thread of its own with the first one of the
  // process: that one comes before any counting. A joined thread may still
  // be listed for a moment (join returns before the system has removed it),
  // so the count waits until it is gone, at most a minute.
  static bool warmed = [] {
    pid_t tid = 0;
    std::thread([&tid] { tid = ::gettid(); }).join();
    std::string listed = "/proc/self/task/" + std::to_string(tid);
    for (int i = 0; i < 60'000 && std::filesystem::exists(listed); ++i) std::this_thread::sleep_for(1ms);
    return true;
  }();
  (void)warmed;
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

void Append(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::app | std::ios::binary);
  f << text;
}

// Multi-checks with one counting member each, measured every second of a
// clock the test moves: log files on the pool, commands on threads of their
// own.
class SchedulerTest : public ::testing::Test {
 protected:
  config::MultiCheck& Add(const std::string& group, int64_t parnum) {
    auto& c = checks_.emplace_back(std::make_unique<config::Check>());
    c->Parnum = parnum;
    c->Type = "finde_string";
    c->reading = vostrel::config::Reading::kCountLines;
    config::Rule any;
    any.pattern = std::make_shared<RE2>("(.+)");
    any.isRegexp = true;
    c->Rules = {any};
    c->DefaultValue = "0";
    auto& m = multis_.emplace_back(std::make_unique<config::MultiCheck>());
    m->Ident = "MultiCheck-" + std::to_string(parnum);
    m->Group = group;
    m->kind = group == "logfile" ? config::CheckGroup::kLogFile : config::CheckGroup::kCommand;
    m->Step = 1;
    if (group == "logfile") {
      m->Path = tmp_.path() + "/f" + std::to_string(parnum) + ".log";
      Append(m->Path, "");
    } else {
      m->Execute = "echo x";
      m->Timeout = 5;
    }
    m->Add(*c);
    return *m;
  }

  std::map<int64_t, int> Counts(const std::string& value = "") {
    std::map<int64_t, int> counts;
    for (const auto& r : sink_.Results()) {
      if (value.empty() || r.value == value) ++counts[r.parnum];
    }
    return counts;
  }

  // Waits (for as long as a slow machine needs) until `done` holds.
  template <class F>
  bool Eventually(F done) {
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  testing::TempDir tmp_;
  testing::RecordingLogger log_;
  testing::RecordingSink sink_;
  testing::ManualClock clock_;
  std::vector<std::unique_ptr<config::Check>> checks_;
  std::vector<std::unique_ptr<config::MultiCheck>> multis_;
  Scheduler scheduler_{clock_};  // after what its jobs use, before the jobs
};

TEST_F(SchedulerTest, ManyLogFilesAreMeasuredByTwoThreads) {
  constexpr int kFiles = 40;
  for (int i = 1; i <= kFiles; ++i) Add("logfile", i);
  size_t before = ThreadsOfThisProcess();
  std::vector<std::unique_ptr<Job>> jobs;
  for (auto& m : multis_) jobs.push_back(scheduler_.Start(*m, log_, sink_));
  EXPECT_EQ(scheduler_.poolThreads(), 2u);
  EXPECT_EQ(ThreadsOfThisProcess(), before + 2);

  // Each second every file is measured once: nothing new, then its new line.
  clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return Counts("0").size() == kFiles; }));
  for (auto& m : multis_) Append(m->Path, "a line\n");
  clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return Counts("1.00").size() == kFiles; })) << ::testing::PrintToString(Counts("1.00"));
  for (const auto& [parnum, n] : Counts()) EXPECT_EQ(n, 2) << parnum;
  auto lines = log_.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Start multi-check") != std::string::npos; }),
            kFiles);
  EXPECT_EQ(ThreadsOfThisProcess(), before + 2);
}

TEST_F(SchedulerTest, AStoppedJobNeverMeasuresAgainWhileTheOthersGoOn) {
  for (int i = 1; i <= 3; ++i) Add("logfile", i);
  std::vector<std::unique_ptr<Job>> jobs;
  for (auto& m : multis_) jobs.push_back(scheduler_.Start(*m, log_, sink_));
  clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return Counts().size() == 3; }));

  jobs[0].reset();  // returns once its step in progress is over
  for (int second = 2; second <= 3; ++second) {
    clock_.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return Counts()[2] == second && Counts()[3] == second; }));
  }
  EXPECT_EQ(Counts()[1], 1);

  // Stopped side by side: asked first, then waited for. Nothing is due any
  // more, so no thread waits for the clock.
  for (auto& j : jobs) {
    if (j) j->RequestStop();
  }
  jobs.clear();
  auto after = Counts();
  clock_.Advance(5s);
  ASSERT_TRUE(clock_.AwaitWaiters(0));
  EXPECT_EQ(Counts(), after);
}

TEST_F(SchedulerTest, ACommandKeepsAThreadOfItsOwn) {
  config::MultiCheck& m = Add("command", 7);
  size_t before = ThreadsOfThisProcess();
  auto job = scheduler_.Start(m, log_, sink_);
  ASSERT_TRUE(clock_.AwaitWaiters(1));  // measured at the start, waits for its next step
  clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return Counts("1.00")[7] == 2; }));
  EXPECT_EQ(scheduler_.poolThreads(), 0u);
  EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
}

TEST_F(SchedulerTest, AScheduleOfOneStepEndsTheJobByItself) {
  config::MultiCheck& m = Add("logfile", 9);
  Append(m.Path, "before the start\n");
  auto job = scheduler_.Start(m, log_, sink_, Schedule{std::nullopt, 1});
  ASSERT_TRUE(Eventually([&] { return log_.Lines().size() == 2; }));  // started, then "Init log-file"
  Append(m.Path, "one\ntwo\n");
  clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return Counts()[9] == 1; }));
  // The measurement at the start only records where the file ends.
  EXPECT_EQ(sink_.Values(), std::vector<std::string>{"9=2.00"});
  // Ended: nothing waits for a next step, however far time moves.
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(10s);
    ASSERT_TRUE(clock_.AwaitWaiters(0));
  }
  EXPECT_EQ(sink_.Values(), std::vector<std::string>{"9=2.00"});
}

}  // namespace
}  // namespace vostrel::check
