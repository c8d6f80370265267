// The log-file check against the real logrotate program, in its default
// create mode and in copytruncate mode.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>

#include "check/logfile.h"
#include "check/positions.h"
#include "common/os/directory.h"
#include "support/fake_clock.h"
#include "support/process.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"
#include "support/tempdir.h"

namespace vostrel::check {
namespace {

class LogrotateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/sbin/logrotate")) GTEST_SKIP() << "logrotate is not installed";
    path_ = tmp_.Join("app.log");
    tmp_.Write("app.log", "took 1000\n");
    check_.Parnum = 1;
    check_.Type = "finde_digit";
    check_.reading = vostrel::config::Reading::kReadNumbers;
    check_.Sendback = "sum";
    check_.reduction = vostrel::config::Reduction::kSum;
    check_.DefaultValue = "-";
    config::Rule rule;
    rule.pattern = std::make_shared<RE2>(R"(^took (\d+)$)");
    rule.isRegexp = true;
    check_.Rules = {rule};
    multi_.Ident = "MultiCheck-1";
    multi_.Group = "logfile";
    multi_.kind = vostrel::config::CheckGroup::kLogFile;
    multi_.Step = 60;
    multi_.Path = path_;
    multi_.Add(check_);
    worker_ = std::make_unique<MultiCheckWorker>(multi_, log_, sink_, clock_);
    file_ = std::make_unique<LogFileFollower>(*worker_);
  }

  // The member counts the lines "line <n>" instead.
  void CountNumberedLines() {
    check_.Type = "finde_string";
    check_.reading = vostrel::config::Reading::kCountLines;
    config::Rule line;
    line.pattern = std::make_shared<RE2>(R"(^line (\d+)$)");
    line.isRegexp = true;
    check_.Rules = {line};
    check_.DefaultValue = "0";
  }

  void Write(const std::string& lines) {
    std::ofstream f(path_, std::ios::app);
    f << lines;
  }

  void Rotate(const std::string& mode) {
    std::string compress = mode.find("compress") == std::string::npos ? "\n  nocompress" : "";
    tmp_.Write("logrotate.conf", path_ + " {\n  rotate 5\n  " + mode + compress + "\n  missingok\n}\n");
    testing::Outcome o =
        testing::RunProgram("/usr/sbin/logrotate", {"-f", "-s", tmp_.Join("state"), tmp_.Join("logrotate.conf")});
    ASSERT_EQ(o.exitCode, 0) << o.err;
  }

  // The value one measurement sends.
  std::string Measure() {
    size_t before = sink_.Values().size();
    file_->Measure();
    auto values = sink_.Values();
    return values.size() > before ? values.back() : "nothing";
  }

  testing::TempDir tmp_;
  std::string path_;
  config::Check check_;
  config::MultiCheck multi_;
  testing::RecordingLogger log_;
  testing::RecordingSink sink_;
  testing::FakeClock clock_;  // steps are made by hand
  std::unique_ptr<MultiCheckWorker> worker_;
  std::unique_ptr<LogFileFollower> file_;
};

// A writer appends numbered lines between the steps (one line at a time,
// opening the path each time, as a program that reopens after rotation);
// logrotate rotates every 23 lines, the check measures every 7: every line
// is counted once. Lines written by rename modes between a step and the
// rotation are read from the rotated file through the descriptor still
// open. With copytruncate the lines written between the last step and the
// copy are only in the copy, which nobody follows: lost, and the docs say
// so; nothing else is.
class LogrotateModeTest : public LogrotateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LogrotateModeTest, EveryLineCountsOnceAcrossRotations) {
  CountNumberedLines();
  Measure();
  double sum = 0;
  auto add = [&sum](const std::string& value) {
    if (value != "nothing") sum += std::stod(value.substr(value.find('=') + 1));
  };
  const int lines = 200;
  for (int i = 1; i <= lines; ++i) {
    Write("line " + std::to_string(i) + "\n");
    if (i % 7 == 0) add(Measure());
    if (i % 23 == 0) Rotate(GetParam());
  }
  add(Measure());
  int lost = 0;
  if (std::string(GetParam()).find("copytruncate") != std::string::npos) {
    for (int i = 23; i <= lines; i += 23) lost += i % 7;
  }
  EXPECT_EQ(sum, lines - lost);
}

INSTANTIATE_TEST_SUITE_P(Modes, LogrotateModeTest,
                         ::testing::Values("create", "create\n  compress\n  delaycompress", "create\n  compress",
                                           "copytruncate"));

TEST_F(LogrotateTest, CopytruncateFollowedByMoreThanTheOldPosition) {
  // The file has grown to 37 bytes and was read to its end.
  Measure();
  Write("took 1\ntook 2\n");
  EXPECT_EQ(Measure(), "1=3.00");
  Rotate("copytruncate");
  // More new bytes than the old position (24) before the next measurement:
  // the same file, not shorter than before, but the bytes before the old
  // position are others now: the file is read from its start, every new
  // line whole.
  Write("took 100\ntook 200\ntook 300\ntook 400\n");
  EXPECT_EQ(Measure(), "1=1000.00");
  EXPECT_EQ(file_->offset(), 36);
}

// Agents stopped and started again around a rotation, keeping their
// positions: the lines written to the old file after the last step before
// the stop and up to the rotation are read from the rotated file (moved, or
// copied by copytruncate) when it is still in the directory; when it is not
// (compressed at once), the start says how many bytes were lost.
struct AcrossAStop {
  const char* name;
  const char* mode;
  bool lost;  // the rotated file is compressed at once: nothing to read
};

class LogrotateStopTest : public LogrotateTest, public ::testing::WithParamInterface<AcrossAStop> {
 protected:
  void Start() {
    store_ =
        std::make_unique<PositionStore>(common::Directory::Open(stateDir_.path(), "state directory").value(), true);
    worker_ =
        std::make_unique<MultiCheckWorker>(multi_, log_, sink_, clock_, Schedule{}, Services{nullptr, store_.get()});
    stepper_ = MakeLogFileStepper(*worker_);
    Step();
  }
  void Stop() {
    stepper_.reset();
    worker_.reset();
    ASSERT_TRUE(store_->Flush().has_value());
    store_.reset();
  }
  // The lines one step counted.
  int Step() {
    size_t before = sink_.Values().size();
    while (stepper_->Step({}) == StepProgress::kMore) {
    }
    worker_->StepEnds();
    auto values = sink_.Values();
    return values.size() > before ? std::stoi(values.back().substr(values.back().find('=') + 1)) : 0;
  }
  void Lines(int from, int to) {
    for (int i = from; i <= to; ++i) Write("line " + std::to_string(i) + "\n");
  }

  testing::TempDir stateDir_;
  std::unique_ptr<PositionStore> store_;
  std::unique_ptr<Stepper> stepper_;
};

TEST_P(LogrotateStopTest, EveryLineCountsOnceOrTheLossIsSaid) {
  CountNumberedLines();
  multi_.SubChecks.clear();
  multi_.Add(check_);

  Start();
  Lines(1, 10);
  EXPECT_EQ(Step(), 10);
  Lines(11, 15);  // seen by the agent, not read before the stop
  Stop();
  Lines(16, 20);  // written while it was stopped
  Rotate(GetParam().mode);
  Lines(21, 24);  // to the new file
  size_t logBefore = log_.Lines().size();
  Start();
  int counted = Step() + Step();
  EXPECT_EQ(Step(), 0);
  std::vector<std::string> said = log_.Lines();
  said.erase(said.begin(), said.begin() + static_cast<long>(logBefore));
  if (GetParam().lost) {
    EXPECT_EQ(counted, 4);
    const int64_t seen = 5 * static_cast<int64_t>(std::string("line 11\n").size());
    std::string lost = "WARN MultiCheck-1 Lost " + std::to_string(seen) + " bytes of log-file " + path_;
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& l) { return l.starts_with(lost); }))
        << ::testing::PrintToString(said);
  } else {
    EXPECT_EQ(counted, 14) << ::testing::PrintToString(said);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LogrotateStopTest,
                         ::testing::Values(AcrossAStop{"create", "create", false},
                                           AcrossAStop{"delaycompress", "create\n  compress\n  delaycompress", false},
                                           AcrossAStop{"copytruncate", "copytruncate", false},
                                           AcrossAStop{"compress", "create\n  compress", true},
                                           AcrossAStop{"copytruncate_compress", "copytruncate\n  compress", true}),
                         [](const ::testing::TestParamInfo<AcrossAStop>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vostrel::check
