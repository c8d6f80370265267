/*
 * Runs real shell commands through MeasureCommand and compares the logged messages and the sent
 * values. The fixture builds a multi-check with three members, each reading one stream, and a
 * recording logger and sink catch the results. Time limits and steps run on a fake clock, so tests
 * that need a command to be under way wait for a file it creates before they move the clock or
 * request a stop.
 */
#include "check/command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <re2/re2.h>
#include <thread>

#include "common/text.h"
#include "support/fake_clock.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"
#include "support/tempdir.h"

namespace vostrel::check {
namespace {

using namespace std::chrono_literals;

// A multi-check around one command with a counting member on standard
// output, a numeric member on standard output and one on standard error.
class CommandTest : public ::testing::Test {
 protected:
  // Builds the check anew, so a test may call it repeatedly. The defaults differ, "0" for the
  // counting member and "-" for the numeric ones, and they show up unformatted when nothing was
  // measured, while measured values have two decimals.
  void Make(const std::string& execute, int64_t timeout = 5) {
    checks_.clear();
    checks_.resize(3);
    auto rule = [](const std::string& re) {
      config::Rule r;
      r.pattern = std::make_shared<RE2>(re);
      r.isRegexp = true;
      return r;
    };
    checks_[0].Parnum = 1;
    checks_[0].Type = "finde_string";
    checks_[0].reading = vostrel::config::Reading::kCountLines;
    // At least one character is needed, so an empty line is not counted.
    checks_[0].Rules = {rule("(.+)")};
    checks_[0].DefaultValue = "0";
    checks_[1].Parnum = 2;
    checks_[1].Type = "finde_digit";
    checks_[1].reading = vostrel::config::Reading::kReadNumbers;
    checks_[1].Sendback = "sum";
    checks_[1].reduction = vostrel::config::Reduction::kSum;
    checks_[1].Rules = {rule(R"((\d+))")};
    checks_[1].DefaultValue = "-";
    checks_[2].Parnum = 3;
    checks_[2].Type = "finde_digit";
    checks_[2].reading = vostrel::config::Reading::kReadNumbers;
    checks_[2].Source = "StdErr";
    // The word before the digits ties this member to the lines written for it on standard error.
    checks_[2].Rules = {rule(R"(err (\d+))")};
    checks_[2].DefaultValue = "-";
    multi_ = config::MultiCheck{};
    multi_.Ident = "MultiCheck-1";
    multi_.Group = "command";
    multi_.kind = vostrel::config::CheckGroup::kCommand;
    multi_.Step = 60;
    multi_.Execute = execute;
    multi_.Timeout = timeout;
    for (auto& c : checks_) multi_.Add(c);
    multi_.Timeout = timeout;
  }

  // Every call uses a new worker, so nothing is carried from one measurement to the next. The
  // default token can never ask for a stop.
  void Measure(std::stop_token stop = {}) {
    MultiCheckWorker worker(multi_, log_, sink_, clock_);
    MeasureCommand(stop, worker);
  }

  std::vector<config::Check> checks_;
  config::MultiCheck multi_;
  testing::RecordingLogger log_;
  testing::RecordingSink sink_;
  testing::FakeClock clock_;
};

TEST_F(CommandTest, MembersReadTheirStream) {
  Make("sh -c 'echo 5; echo 7; echo err 9 >&2; echo'");
  Measure();
  EXPECT_TRUE(log_.Lines().empty()) << log_.Lines()[0];
  // Three lines reach standard output, the last one empty: the count is 2, the sum 5 + 7 = 12, and
  // the 9 comes from standard error.
  EXPECT_EQ(sink_.Values(), (std::vector<std::string>{"1=2.00", "2=12.00", "3=9.00"}));
}

// A configured megabyte of command is quoted by its first kilobyte at
// every step, not whole.
TEST_F(CommandTest, AHugeCommandIsQuotedByItsBeginning) {
  const std::string program = "/nonexistent/" + std::string(1100 * 1024, 'x');
  Make(program);
  Measure();
  ASSERT_FALSE(log_.Lines().empty());
  for (const std::string& line : log_.Lines()) {
    // The command and the error's path, a kilobyte each.
    EXPECT_LT(line.size(), 3 * common::kQuotedTextLimit) << line.substr(0, 80);
  }
  // The message must name how much was left out: the program's length, 13 + 1100 * 1024 = 1126413
  // bytes, less the quoted beginning.
  const std::string marker = std::to_string(program.size() - common::kQuotedTextLimit) + " more bytes)";
  EXPECT_NE(log_.Lines().front().find(marker), std::string::npos) << log_.Lines().front().substr(0, 200);
}

TEST_F(CommandTest, StderrOnlyStillCountsAsOutput) {
  Make("sh -c 'echo err 4 >&2'");
  Measure();
  EXPECT_TRUE(log_.Lines().empty());
  // Member 1 has a counted 0.00 and not its default 0, because output on standard error makes this
  // a measurement. Member 2 found no number and sends its default.
  EXPECT_EQ(sink_.Values(), (std::vector<std::string>{"1=0.00", "2=-", "3=4.00"}));
}

TEST_F(CommandTest, ReportsAndStillMeasures) {
  struct Case {
    std::string execute;
    int64_t timeout;
    std::vector<std::string> messages;
    std::vector<std::string> values;
  };
  // A bad exit code is logged, yet the output read is still sent. Without usable output the
  // defaults go out, and a blank command sends nothing at all. The lengths surround the limit of
  // 1048576 bytes: 2097152 is twice that, and 1048577 is a single byte over.
  const Case cases[] = {
      {"sh -c 'echo 3; exit 3'",
       5,
       {"ERROR MultiCheck-1 Command return code 3 \"sh -c 'echo 3; exit 3'\""},
       {"1=1.00", "2=3.00", "3=-"}},
      {"true", 5, {"WARN MultiCheck-1 Command has empty output. \"true\""}, {"1=0", "2=-", "3=-"}},
      {"sh -c 'exit 2'",
       5,
       {"ERROR MultiCheck-1 Command return code 2 \"sh -c 'exit 2'\"",
        "WARN MultiCheck-1 Command has empty output. \"sh -c 'exit 2'\""},
       {"1=0", "2=-", "3=-"}},
      {"no-such-program-vostrel --x",
       5,
       {"ERROR MultiCheck-1 Failed execute command no-such-program-vostrel --x start no-such-program-vostrel: No "
        "such file or directory"},
       {"1=0", "2=-", "3=-"}},
      {"  ", 5, {"ERROR MultiCheck-1 Empty command"}, {}},
      // A line too long to keep is skipped, and the lines after it count.
      {"sh -c 'head -c 2097152 /dev/zero | tr \\\\0 y; echo; echo 5'",
       5,
       {"WARN MultiCheck-1 Skipped 1 lines longer than 1048576 bytes in the output of \"sh -c 'head -c 2097152 "
        "/dev/zero | tr \\\\0 y; echo; echo 5'\""},
       {"1=1.00", "2=5.00", "3=-"}},
      // Output, but not a line the rules could read: not "empty output".
      {"sh -c 'head -c 1048577 /dev/zero | tr \\\\0 y'",
       5,
       {"WARN MultiCheck-1 Skipped 1 lines longer than 1048576 bytes in the output of \"sh -c 'head -c 1048577 "
        "/dev/zero | tr \\\\0 y'\""},
       {"1=0", "2=-", "3=-"}},
  };
  for (const Case& c : cases) {
    // Each case has its own logger and sink, so that the exact comparisons below see the messages
    // and values of that case alone.
    testing::RecordingLogger log;
    testing::RecordingSink sink;
    Make(c.execute, c.timeout);
    MultiCheckWorker worker(multi_, log, sink, clock_);
    MeasureCommand({}, worker);
    EXPECT_EQ(log.Lines(), testing::WithMembers(c.messages, "1,2,3")) << c.execute;
    EXPECT_EQ(sink.Values(), c.values) << c.execute;
  }
}

TEST_F(CommandTest, TheLimitPassesOnTheAgentsClockAndWhatWasReadIsSent) {
  testing::TempDir tmp;
  std::string started = tmp.path() + "/started";
  // The file appears only after the 8 was printed, so its existence proves there is output to
  // keep. The exit 4 is not reached within the limit, which is why no return code is expected in
  // the log.
  std::string execute = "sh -c 'echo 8; touch " + started + "; sleep 30; exit 4'";
  Make(execute, 1);
  // Once the command has printed, its second passes on the agent's clock.
  std::jthread mover([&](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(started)) std::this_thread::sleep_for(5ms);
    // Two seconds go beyond the limit of one. The loop above also ends when the thread is asked to
    // stop, so its destructor can join it even if the command never creates the file.
    clock_.Advance(2s);
  });
  common::AgentHealth health;
  MultiCheckWorker worker(multi_, log_, sink_, clock_, {}, Services{&health, nullptr});
  MeasureCommand({}, worker);
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"WARN MultiCheck-1 Process timeout 1 sec. Cancel execution. \"" +
                                                   execute + "\" (members=1,2,3)"});
  EXPECT_EQ(sink_.Values(), (std::vector<std::string>{"1=1.00", "2=8.00", "3=-"}));
  // The cancelled command is also counted in the health that the worker was given.
  EXPECT_EQ(health.killed.load(), 1);
}

TEST_F(CommandTest, AStopSendsNothing) {
  // The agent's clock stands still: only the stop can end the command
  // before its 30 s.
  testing::TempDir tmp;
  std::string started = tmp.path() + "/started";
  // The limit of 60 s is longer than the sleep, so the timeout is not what ends this command.
  Make("sh -c 'echo 1; touch " + started + "; sleep 30'", 60);
  std::stop_source stop;
  std::jthread stopper([&](std::stop_token end) {
    while (!end.stop_requested() && !std::filesystem::exists(started)) std::this_thread::sleep_for(5ms);
    // Two stops are at work: end belongs to this helper thread, while stop is the source whose
    // token the measurement watches.
    stop.request_stop();
  });
  Measure(stop.get_token());
  EXPECT_TRUE(log_.Lines().empty());
  // The 1 that was already printed is dropped, in contrast to a timeout, where the lines read so
  // far are sent.
  EXPECT_TRUE(sink_.Results().empty());
}

TEST_F(CommandTest, RunMeasuresAtOnceThenAtEveryStep) {
  Make("echo 6");
  std::stop_source stop;
  // The stop comes at the third wait, after the measurements at 0, 60 and 120 s. That gives 3 * 3
  // = 9 values and leaves the clock at 120, as the third wait no longer moves it.
  clock_.BeforeWait([&](int n) {
    if (n == 3) stop.request_stop();
  });
  check::Run(stop.get_token(), multi_, log_, sink_, clock_);
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"INFO MultiCheck-1 Start multi-check with members=1,2,3."});
  EXPECT_EQ(sink_.Values().size(), 9u);  // three measurements of three members
  EXPECT_EQ(clock_.Seconds(), 120);
}

}  // namespace
}  // namespace vostrel::check
