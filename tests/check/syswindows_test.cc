/*
 * Runs the RunSysWindows loop against a fake PDH interface and a fake clock. One measurement opens
 * a query, collects samples five seconds apart, averages them for each member and sends the
 * results. The tests set up counters in the fake, build the members and run a number of sleeps,
 * then compare values, log lines and the count of queries still open.
 */
#include "check/syswindows.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_pdh_api.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"
#include "support/step_loop.h"

namespace vostrel::check {
namespace {

using namespace std::chrono_literals;

// The expected numbers fit step / 5 - 1 with a minimum of one: 60 gives 11, 30 gives 5, and 5
// would give 0 but is raised to 1. Eleven samples take 55 seconds, so they end inside the step.
TEST(Samples, PerStep) {
  EXPECT_EQ(SamplesPerStep(60), 11);
  EXPECT_EQ(SamplesPerStep(30), 5);
  EXPECT_EQ(SamplesPerStep(10), 1);
  EXPECT_EQ(SamplesPerStep(5), 1);
}

class SysWindowsTest : public ::testing::Test {
 protected:
  void Members(std::vector<std::string> paths, int64_t step = 60) {
    checks_.clear();
    checks_.resize(paths.size());
    multi_ = config::MultiCheck{};
    multi_.Ident = "MultiCheck-9";
    multi_.Group = "syswindows";
    multi_.kind = vostrel::config::CheckGroup::kSysWindows;
    multi_.Step = step;
    for (size_t i = 0; i < paths.size(); ++i) {
      checks_[i].Parnum = static_cast<int64_t>(i + 1);
      checks_[i].Group = "syswindows";
      checks_[i].kind = vostrel::config::CheckGroup::kSysWindows;
      // The counter path travels in Type, so it must equal a key of the fake's counters to be
      // found.
      checks_[i].Type = paths[i];
      checks_[i].Sendback = "avg";
      checks_[i].reduction = vostrel::config::Reduction::kAvg;
      // A value no counter here produces, so a default can be told from a measured average.
      checks_[i].DefaultValue = "-";
      multi_.Add(checks_[i]);
    }
    sources_.api = &api_;
  }
  // The given number of sleeps completes and the stop comes in the next one. Sleeps between
  // samples count too, so one measurement can use up many of them.
  void RunSteps(int steps, std::function<void(int)> atWait = nullptr) {
    MultiCheckWorker b(multi_, log_, sink_, clock_);
    b.schedule().Start();
    testing::RunForSteps(clock_, steps, atWait, [&](std::stop_token stop) { RunSysWindows(stop, b, sources_); });
  }

  testing::FakePdhApi api_;
  SysWindowsSources sources_;
  std::vector<config::Check> checks_;
  config::MultiCheck multi_;
  testing::RecordingLogger log_;
  testing::RecordingSink sink_;
  testing::FakeClock clock_;
};

TEST_F(SysWindowsTest, ElevenSamplesFiveSecondsApartAveraged) {
  // The value 0 goes to the baseline, so the eleven samples are 10 to 110 with the average 60.
  // Counting the baseline as a sample would give 50 instead.
  api_.counters["\\Rate"] = {true, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, 0};
  Members({"\\Rate"});
  RunSteps(11);  // the eleven sleeps of the first measurement
  // The baseline is the first collection, so the first sample is valid.
  EXPECT_EQ(sink_.Values(), std::vector<std::string>{"1=60.00"});
  // Eleven sleeps of five seconds; the stopped one after them does not move the clock.
  EXPECT_EQ(clock_.Seconds(), 55);
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_EQ(api_.openQueries(), 0);  // closed on the way out
}

TEST_F(SysWindowsTest, AllSamplesInvalidSendTheDefaultSilently) {
  api_.counters["\\Gone"] = {false, {}, winapi::kPdhCstatusInvalidData};
  api_.counters["\\Ok"] = {false, {4}, 0};
  Members({"\\Gone", "\\Ok"}, 10);
  // A step of 10 means a single sample, so one sleep completes the measurement.
  RunSteps(1);
  // Invalid data counts as no sample rather than as an error. With none left the default goes out,
  // and the other counter is averaged as usual.
  EXPECT_EQ(sink_.Values(), (std::vector<std::string>{"1=-", "2=4.00"}));
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(SysWindowsTest, OtherFailuresAreReportedOncePerMeasurement) {
  api_.counters["\\Bad"] = {false, {}, 0xC0000BBD};
  api_.counters["\\Ok"] = {false, {4}, 0};
  Members({"\\Bad", "\\Bad", "\\Ok"}, 20);  // 3 samples
  RunSteps(3);
  // Two members fail in each of three samples, yet one line is logged, naming the first failing
  // parnum. Both still send their default, and the good counter is not affected.
  EXPECT_EQ(
      log_.Lines(),
      std::vector<std::string>{
          "ERROR MultiCheck-9 Counter for check parnum=1 get no valid result. PDH error 0xC0000BBD (members=1,2,3)"});
  EXPECT_EQ(sink_.Values(), (std::vector<std::string>{"1=-", "2=-", "3=4.00"}));

  // Now the collection as a whole fails, not a single counter. The log still holds the line of the
  // first run, so the new one is expected at index 1, again just once for three sleeps.
  api_.collectStatus = 0xC0000BC5;
  RunSteps(3);
  auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "ERROR MultiCheck-9 Failed collect performance counters. PDH error 0xC0000BC5 (members=1,2,3)");
}

TEST_F(SysWindowsTest, ACounterThatCannotBeAddedIsReportedAtEveryStep) {
  api_.counters["\\Ok"] = {false, {4}, 0};
  Members({"\\Ok", "\\Missing"}, 60);
  // A failed open is tried again at the next step: once at the start and once after each of two
  // waits makes three lines.
  RunSteps(2);
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                              "ERROR MultiCheck-9 Failed open performance counters. counter \"\\\\Missing\": PDH error "
                              "0xC0000BB9 (members=1,2)",
                              "ERROR MultiCheck-9 Failed open performance counters. counter \"\\\\Missing\": PDH error "
                              "0xC0000BB9 (members=1,2)",
                              "ERROR MultiCheck-9 Failed open performance counters. counter \"\\\\Missing\": PDH error "
                              "0xC0000BB9 (members=1,2)"}));
  // One counter that cannot be added stops the whole measurement, so the good one sends nothing
  // either.
  EXPECT_TRUE(sink_.Values().empty());
  EXPECT_EQ(api_.openQueries(), 0);
}

TEST_F(SysWindowsTest, AStopDuringTheSleepClosesTheQuery) {
  api_.counters["\\Ok"] = {false, {4}, 0};
  Members({"\\Ok"}, 60);
  RunSteps(3);  // stops in the fourth sleep of the first measurement
  // Three of eleven samples were taken; an unfinished average is dropped, not sent.
  EXPECT_TRUE(sink_.Values().empty());
  EXPECT_EQ(api_.openQueries(), 0);
  // Closed exactly once, so the stop path does not close the query a second time.
  EXPECT_EQ(api_.closes(), 1);
}

}  // namespace
}  // namespace vostrel::check
