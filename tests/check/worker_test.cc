#include "check/worker.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_clock.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"

namespace vostrel::check {
namespace {

using namespace std::chrono_literals;

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() {
    checks_.resize(2);
    checks_[0].Parnum = 101;
    checks_[0].Objcode = "srv01-abcdefghi";
    checks_[0].Parname = "load";
    checks_[0].Uom = "ms";
    checks_[0].Type = "finde_string";
    checks_[0].reading = vostrel::config::Reading::kCountLines;
    checks_[0].DefaultValue = "0";
    checks_[1].Parnum = 102;
    checks_[1].Parname = "bare";
    checks_[1].Type = "finde_digit";
    checks_[1].reading = vostrel::config::Reading::kReadNumbers;
    multi_.Ident = "MultiCheck-3";
    multi_.Step = 60;
    multi_.Group = "command";
    multi_.kind = vostrel::config::CheckGroup::kCommand;
    for (auto& c : checks_) multi_.Add(c);
  }

  std::vector<config::Check> checks_;
  config::MultiCheck multi_;
  testing::RecordingLogger log_;
  testing::RecordingSink sink_;
  testing::FakeClock clock_;
};

// Starts of the measurements, in seconds, for a loop that measures first
// and whose measurements take the given durations.
std::vector<double> Starts(MultiCheckWorker& worker, testing::FakeClock& clock, std::stop_source& stop,
                           const std::vector<double>& durations) {
  std::vector<double> starts;
  worker.schedule().Start();
  size_t i = 0;
  do {
    starts.push_back(clock.Seconds());
    clock.Advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(durations[i])));
    if (++i == durations.size()) stop.request_stop();
  } while (worker.schedule().WaitForNext(stop.get_token()));
  return starts;
}

TEST_F(WorkerTest, StepsAreSpacedStartToStart) {
  MultiCheckWorker worker(multi_, log_, sink_, clock_);
  std::stop_source stop;
  EXPECT_EQ(Starts(worker, clock_, stop, {10, 10, 10}), (std::vector<double>{0, 60, 120}));
}

TEST_F(WorkerTest, AnOverrunIsFollowedAtOnce) {
  MultiCheckWorker worker(multi_, log_, sink_, clock_);
  std::stop_source stop;
  EXPECT_EQ(Starts(worker, clock_, stop, {75, 5, 1}), (std::vector<double>{0, 75, 135}));
  // The overrun needed no wait; the short step did, and so did the last
  // call, which found the stop.
  EXPECT_EQ(clock_.waits(), 2);
}

TEST_F(WorkerTest, AStopDuringAWaitEndsItAtOnce) {
  MultiCheckWorker worker(multi_, log_, sink_, clock_);
  std::stop_source stop;
  worker.schedule().Start();
  clock_.BeforeWait([&](int) { stop.request_stop(); });
  EXPECT_FALSE(worker.schedule().WaitForNext(stop.get_token()));
  EXPECT_EQ(clock_.Seconds(), 0);

  // Overrun and stopped: false without waiting.
  testing::FakeClock other;
  MultiCheckWorker late(multi_, log_, sink_, other);
  late.schedule().Start();
  other.Advance(100s);
  EXPECT_FALSE(late.schedule().WaitForNext(stop.get_token()));
  EXPECT_EQ(other.waits(), 0);
}

// Warnings and errors also carry the members' parnums, so that a grep for a
// parnum finds what went wrong with its check.
TEST_F(WorkerTest, MessagesNameTheMultiCheck) {
  MultiCheckWorker worker(multi_, log_, sink_, clock_);
  worker.Info("Start multi-check with members=%s.", multi_.Members());
  worker.Warn("w %d", 1);
  worker.Error("e %s", "x");
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"INFO MultiCheck-3 Start multi-check with members=101,102.",
                                                    "WARN MultiCheck-3 w 1 (members=101,102)",
                                                    "ERROR MultiCheck-3 e x (members=101,102)"}));
}

TEST_F(WorkerTest, SendsResultsAndDefaultsOfEveryMember) {
  MultiCheckWorker worker(multi_, log_, sink_, clock_);
  worker.tally(0).found = 2;
  worker.SendResult();
  worker.tally(0).found = 5;
  worker.SendDefault();
  EXPECT_EQ(worker.tally(0).found, 0);
  auto results = sink_.Results();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].objcode, "srv01-abcdefghi");
  EXPECT_EQ(results[0].value, "2.00");
  EXPECT_EQ(results[0].uom, "ms");
  // No objcode, uom or default: empty texts (the queue makes the value "-").
  EXPECT_EQ(results[1].objcode, "");
  EXPECT_EQ(results[1].uom, "");
  EXPECT_EQ(results[1].value, "");
  EXPECT_EQ(results[2].value, "0");
  EXPECT_EQ(results[3].value, "");
}

// A worker that gave up never measures again: while the agent runs, its
// members count among the failing checks, and the count is gone with it.
TEST_F(WorkerTest, AnUnknownGroupEndsTheWorkerAndItsChecksCountAsFailing) {
  multi_.Group = "Command";
  multi_.kind = config::CheckGroup::kUnknown;  // as validation resolves a name in the wrong case
  common::AgentHealth health;
  std::jthread worker(
      [&](std::stop_token stop) { check::Run(stop, multi_, log_, sink_, clock_, {}, Services{&health, nullptr}); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (health.checksFailing.load() != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(health.checksFailing.load(), 2);
  worker.request_stop();
  worker.join();
  EXPECT_EQ(health.checksFailing.load(), 0);
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"INFO MultiCheck-3 Start multi-check with members=101,102.",
                                                    "ERROR MultiCheck-3 Unknown group=Command (members=101,102)"}));
  EXPECT_TRUE(sink_.Results().empty());
}

TEST(Sleep, EndsAtTheDurationOrAtAStop) {
  testing::FakeClock clock;
  std::stop_source stop;
  EXPECT_TRUE(common::Sleep(clock, stop.get_token(), 5s));
  EXPECT_EQ(clock.Seconds(), 5);
  stop.request_stop();
  EXPECT_FALSE(common::Sleep(clock, stop.get_token(), 5s));

  // The real clock: a stop from another thread cuts a long sleep short.
  std::stop_source real;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    real.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(common::Sleep(common::SystemClock(), real.get_token(), 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace vostrel::check
