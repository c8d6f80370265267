// The log-file check against the real logrotate program, in its default
// create mode and in copytruncate mode.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>

#include "check/logfile.h"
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
    check_.Sendback = "sum";
    check_.DefaultValue = "-";
    config::Rule rule;
    rule.pattern = std::make_shared<RE2>(R"(^took (\d+)$)");
    rule.isRegexp = true;
    check_.Rules = {rule};
    multi_.Ident = "MultiCheck-1";
    multi_.Group = "logfile";
    multi_.Step = 60;
    multi_.Path = path_;
    multi_.add(check_);
    base_ = std::make_unique<base>(multi_, log_, sink_);
    file_ = std::make_unique<logfile>(*base_);
  }

  void Write(const std::string& lines) {
    std::ofstream f(path_, std::ios::app);
    f << lines;
  }

  void Rotate(const std::string& mode) {
    tmp_.Write("logrotate.conf", path_ + " {\n  rotate 5\n  " + mode + "\n  nocompress\n  missingok\n}\n");
    testing::Outcome o =
        testing::RunProgram("/usr/sbin/logrotate", {"-f", "-s", tmp_.Join("state"), tmp_.Join("logrotate.conf")});
    ASSERT_EQ(o.exitCode, 0) << o.err;
  }

  // The value one measurement sends.
  std::string Measure() {
    size_t before = sink_.Values().size();
    file_->processWindows(lastCreation_, initialized_);
    auto values = sink_.Values();
    return values.size() > before ? values.back() : "nothing";
  }

  testing::TempDir tmp_;
  std::string path_;
  config::Check check_;
  config::MultiCheck multi_;
  testing::RecordingLogger log_;
  testing::RecordingSink sink_;
  std::unique_ptr<base> base_;
  std::unique_ptr<logfile> file_;
  Creation lastCreation_;
  bool initialized_ = false;
};

TEST_F(LogrotateTest, CreateMode) {
  EXPECT_EQ(Measure(), "nothing");  // records the end
  Write("took 1\ntook 2\n");
  EXPECT_EQ(Measure(), "1=3.00");
  for (int round = 0; round < 3; ++round) {
    Rotate("create");
    Write("took 10\ntook 20\n");
    EXPECT_EQ(Measure(), "1=30.00") << round;  // the new file, from its start
    Write("took 4\n");
    EXPECT_EQ(Measure(), "1=4.00") << round;
  }
  // Lines written between a measurement and the rotation stay in the
  // rotated file, which the check no longer reads.
  Write("took 500\n");
  Rotate("create");
  Write("took 8\n");
  EXPECT_EQ(Measure(), "1=8.00");
}

TEST_F(LogrotateTest, CopytruncateMode) {
  EXPECT_EQ(Measure(), "nothing");
  Write("took 1\ntook 2\n");
  EXPECT_EQ(Measure(), "1=3.00");
  for (int round = 0; round < 3; ++round) {
    Rotate("copytruncate");
    Write("took 10\n");  // shorter than what was read before: noticed
    EXPECT_EQ(Measure(), "1=10.00") << round;
    Write("took 5\n");
    EXPECT_EQ(Measure(), "1=5.00") << round;
  }
}

TEST_F(LogrotateTest, CopytruncateFollowedByMoreThanTheOldPosition) {
  // The file has grown to 37 bytes and was read to its end.
  Measure();
  Write("took 1\ntook 2\n");
  EXPECT_EQ(Measure(), "1=3.00");
  Rotate("copytruncate");
  // More new bytes than the old position (24) before the next measurement:
  // the same file, not shorter than before, so nothing looks new. The check
  // reads on from the old position: "took 100" and "took 200" are lost, and
  // the line cut by the old position reaches the rules from its middle as
  // "00" (which this anchored rule does not take).
  Write("took 100\ntook 200\ntook 300\ntook 400\n");
  EXPECT_EQ(Measure(), "1=400.00");
  EXPECT_EQ(file_->offset(), 36);
}

}  // namespace
}  // namespace vostrel::check
