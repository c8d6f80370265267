#include "check/logfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>

#include "check/lines.h"
#include "check/positions.h"
#include "common/format.h"
#include "common/os/file.h"
#include "common/utf16.h"
#include "support/fake_clock.h"
#include "support/process.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"
#include "support/tempdir.h"
#include "support/utc_time.h"
#include "support/validated_agent.h"

namespace vostrel::check {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Append(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::app | std::ios::binary);
  f << text;
}

// A multi-check following one file with a line-counting member and a
// member that sums the numbers after "took ".
class LogfileTest : public ::testing::Test {
 protected:
  void Follow(const std::string& path, bool forceNoBirth = false, std::shared_ptr<FollowedFile> state = nullptr,
              std::string_view tookRule = R"(took (\d+))") {
    testing::ValidatedAgent validated = testing::ValidateChecks(common::Format(R"x(
        <check parnum="1" parname="lines" uom="count" step="60" active="yes" group="logfile"
               type="finde_string" path="%s" default="0"><rule regexp="(.+)"/></check>
        <check parnum="2" parname="took" uom="ms" step="60" active="yes" group="logfile"
               type="finde_digit" path="%s" sendback="sum" default="-"><rule regexp="%s"/></check>)x",
                                                                               path, path, tookRule));
    ASSERT_EQ(validated.findings, std::vector<std::string>{});
    agent_ = std::move(validated.agent);
    ASSERT_EQ(agent_.MultiChecks.size(), 1u);
    multi_ = agent_.MultiChecks[0];
    worker_ = std::make_unique<MultiCheckWorker>(multi_, log_, sink_, clock_, Schedule{}, services_);
    file_ = std::make_unique<LogFileFollower>(*worker_, forceNoBirth, std::move(state), kReadShare, holdBetweenSteps_);
  }

  // One measurement to its end, share after share; returns the messages
  // and values it produced.
  std::pair<std::vector<std::string>, std::vector<std::string>> Measure() {
    size_t logBefore = log_.Lines().size(), sinkBefore = sink_.Values().size();
    for (shares_ = 1; file_->Measure() == LogFileFollower::Measured::kMore && shares_ < 100000; ++shares_) {
    }
    EXPECT_LT(shares_, 100000) << "a measurement that never ends";
    auto lines = log_.Lines();
    auto values = sink_.Values();
    return {std::vector<std::string>(lines.begin() + static_cast<long>(logBefore), lines.end()),
            std::vector<std::string>(values.begin() + static_cast<long>(sinkBefore), values.end())};
  }

  // A measurement while no descriptor may be opened, as on a host out of
  // file handles.
  std::pair<std::vector<std::string>, std::vector<std::string>> MeasureWithoutDescriptors() {
    rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit none = old;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_NOFILE, &none);
    auto measured = Measure();
    setrlimit(RLIMIT_NOFILE, &old);
    return measured;
  }

  using Step = std::pair<std::vector<std::string>, std::vector<std::string>>;
  static Step Sent(std::vector<std::string> values) { return {{}, std::move(values)}; }

  testing::TempDir tmp_;
  config::Agent agent_;
  config::MultiCheck multi_;
  testing::RecordingLogger log_;
  testing::RecordingSink sink_;
  std::unique_ptr<MultiCheckWorker> worker_;
  std::unique_ptr<LogFileFollower> file_;
  int shares_ = 0;                // of the last measurement
  bool holdBetweenSteps_ = true;  // as on Linux; Windows lets the file go
  testing::FakeClock clock_{std::chrono::system_clock::now()};
  Services services_;
};

TEST_F(LogfileTest, StartsAtTheEndAndReadsEachNewLineOnce) {
  std::string path = tmp_.Join("app.log");
  tmp_.Write("app.log", std::string(999, 'x') + "\n");
  Follow(path);
  EXPECT_EQ(Measure(), Step({"INFO MultiCheck-1 Init log-file " + path}, {}));
  EXPECT_EQ(file_->offset(), 1000);
  EXPECT_EQ(Measure(), Sent({"1=0", "2=-"}));  // no change: the defaults

  Append(path, "took 5 a\n");
  Append(path, "took 7 b\n");
  EXPECT_EQ(Measure(), Sent({"1=2.00", "2=12.00"}));
  EXPECT_EQ(file_->offset(), 1018);

  Append(path, "took 1");  // not finished yet
  EXPECT_EQ(Measure(), Sent({"1=0.00", "2=-"}));
  EXPECT_EQ(file_->offset(), 1018);
  Append(path, "00 ms\r\n");
  EXPECT_EQ(Measure(), Sent({"1=1.00", "2=100.00"}));
  EXPECT_EQ(file_->offset(), 1018 + 13);
}

// The count of lines each measurement sent.
std::string Counted(const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    if (v.starts_with("1=")) return v.substr(2);
  }
  return "none";
}

// About 1 MB in lines of 1000 bytes: some 16 reads of 64 KiB.
std::string ThousandLines(const std::string& prefix) {
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += prefix + std::string(1000 - prefix.size(), 'x') + "\n";
  return lines;
}

TEST_F(LogfileTest, ASlowReadGivesItsThreadBackAndTheStepStillCountsEveryLineWrittenUpToIt) {
  std::string path = tmp_.Join("app.log");
  tmp_.Write("app.log", "");
  Follow(path);
  Measure();
  Append(path, ThousandLines("a"));
  // Each read takes 300 ms as the clock sees it: a share is one read.
  clock_.AdvanceWithEachLook(std::chrono::milliseconds(300));
  EXPECT_EQ(Counted(Measure().second), "1000.00");
  EXPECT_GT(shares_, 10);

  // Rotated with 1000 lines unread: the old file is finished first, then
  // the new one is read, in the same step; each line once.
  Append(path, ThousandLines("b"));
  fs::rename(path, path + ".1");
  tmp_.Write("app.log", "new 1\nnew 2\n");
  auto [messages, values] = Measure();
  EXPECT_EQ(Counted(values), "1002.00");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("INFO MultiCheck-1 New log-file")) << messages[0];
  EXPECT_EQ(Counted(Measure().second), "0");
}

TEST_F(LogfileTest, AShareByShareStepEndsWhereTheFileEndedAtItsStart) {
  std::string path = tmp_.Join("app.log");
  tmp_.Write("app.log", "");
  Follow(path);
  Measure();
  Append(path, ThousandLines("a"));
  clock_.AdvanceWithEachLook(std::chrono::milliseconds(300));
  ASSERT_EQ(file_->Measure(), LogFileFollower::Measured::kMore);
  Append(path, "later 1\nlater 2\n");  // written while the step reads
  EXPECT_EQ(Counted(Measure().second), "1000.00");
  EXPECT_EQ(Counted(Measure().second), "2.00");
}

TEST_F(LogfileTest, AStepLeftBetweenTwoSharesLeavesThePlaceAsItWas) {
  struct Case {
    const char* name;
    bool rotated;  // the step was finishing a replaced file
  };
  for (const Case& c : {Case{"grown", false}, Case{"rotated", true}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::string path = dir.Join("app.log");
    dir.Write("app.log", "");
    auto state = std::make_shared<FollowedFile>();
    clock_.AdvanceWithEachLook(std::chrono::nanoseconds(0));
    Follow(path, false, state);
    Measure();
    Append(path, ThousandLines("a"));
    if (c.rotated) {
      fs::rename(path, path + ".1");
      dir.Write("app.log", "new\n");
    }
    clock_.AdvanceWithEachLook(std::chrono::milliseconds(300));
    ASSERT_EQ(file_->Measure(), LogFileFollower::Measured::kMore);
    size_t sent = sink_.Values().size();
    // The worker ends (a reload) between two shares: the next one goes on
    // from the same place and reads every line, once.
    Follow(path, false, state);
    EXPECT_EQ(state->offset, 0);
    EXPECT_EQ(sink_.Values().size(), sent);
    EXPECT_EQ(Counted(Measure().second), c.rotated ? "1001.00" : "1000.00");
    EXPECT_EQ(Counted(Measure().second), "0");
  }
}

TEST_F(LogfileTest, ACarriedPlaceGoesOnWithoutAStartOrAGap) {
  std::string path = tmp_.Join("app.log");
  tmp_.Write("app.log", "before\n");
  Follow(path);
  auto state = std::make_shared<FollowedFile>();
  auto first = MakeLogFileStepper(*worker_, state);
  EXPECT_TRUE(first->MeasuresAtStart());
  first->Step({});
  Append(path, "a\nb\n");
  first->Step({});
  first.reset();
  Append(path, "c\nd\ne\n");  // between the old worker's last step and the new one's first

  auto second = MakeLogFileStepper(*worker_, state);
  EXPECT_FALSE(second->MeasuresAtStart());
  second->Step({});
  std::vector<std::string> counts;
  for (const std::string& v : sink_.Values()) {
    if (v.starts_with("1=")) counts.push_back(v.substr(2));
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"2.00", "3.00"}));
  std::vector<std::string> lines = log_.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Init log-file") != std::string::npos; }),
            1);
}

// An agent that keeps its positions in a state directory, started and
// stopped by the test: each start is a new worker, as after a restart.
class RestartTest : public LogfileTest {
 protected:
  RestartTest() { Reopen(); }

  // The store as a new agent finds it: what the last one wrote.
  void Reopen(bool writable = true) {
    if (store_) {
      EXPECT_TRUE(store_->Flush().has_value());
    }
    store_.reset();
    store_ =
        std::make_unique<PositionStore>(common::Directory::Open(stateDir_.path(), "state directory").value(), writable);
    services_.positions = store_.get();
  }

  // Starts a new agent on `path` and makes its first step (the start).
  std::vector<std::string> Start(const std::string& path, bool writable = true) {
    stepper_.reset();
    worker_.reset();
    Reopen(writable);
    Follow(path);
    size_t logBefore = log_.Lines().size();
    stepper_ = MakeLogFileStepper(*worker_, nullptr);
    Step();
    auto lines = log_.Lines();
    return std::vector<std::string>(lines.begin() + static_cast<long>(logBefore), lines.end());
  }
  // One step of the running agent: its messages and its line count.
  std::pair<std::vector<std::string>, std::string> Step() {
    size_t logBefore = log_.Lines().size(), sinkBefore = sink_.Values().size();
    stepper_->Step({});
    auto lines = log_.Lines();
    auto values = sink_.Values();
    return {std::vector<std::string>(lines.begin() + static_cast<long>(logBefore), lines.end()),
            Counted(std::vector<std::string>(values.begin() + static_cast<long>(sinkBefore), values.end()))};
  }
  std::string StateFile() const { return stateDir_.Join(std::string(PositionStore::kFileName)); }
  // Stops the running agent: its positions are written as at a stop.
  void Stop() {
    stepper_.reset();
    ASSERT_TRUE(store_->Flush().has_value());
  }

  testing::TempDir stateDir_;
  std::unique_ptr<PositionStore> store_;
  std::unique_ptr<Stepper> stepper_;
};

std::string Lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "took " + std::to_string(i) + "\n";
  return text;
}

TEST_F(RestartTest, LinesWrittenWhileStoppedCountOnceAtTheFirstStep) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> whileStopped;
  };
  const Case cases[] = {
      {"appended", [](const std::string& path) { Append(path, Lines(500)); }},
      {"rotated by rename and create",
       [](const std::string& path) {
         fs::rename(path, path + ".1");
         Append(path, Lines(500));
       }},
      {"truncated and written again",
       [](const std::string& path) {
         fs::resize_file(path, 0);
         Append(path, Lines(500));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tmp_.Join("app.log");
    fs::remove(path);
    fs::remove(path + ".1");
    stepper_.reset();  // the last agent, stopped
    store_.reset();
    fs::remove(StateFile());
    tmp_.Write("app.log", Lines(7));
    Start(path);
    Append(path, Lines(3));
    EXPECT_EQ(Step().second, "3.00");
    Stop();

    c.whileStopped(path);
    auto messages = Start(path);
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_TRUE(messages[0].find("INFO MultiCheck-1 Init log-file") == 0) << messages[0];
    EXPECT_EQ(Step().second, "500.00");
    EXPECT_EQ(Step().second, "0");
  }
}

// Truncated and written again while stopped, past the saved position, with
// the same first bytes (a constant banner): the bytes before the position
// tell it from the file read, and it is read from its start.
TEST_F(RestartTest, AFileRewrittenWithTheSameBannerWhileStoppedIsReadFromItsStart) {
  const std::string banner = std::string(330, '#') + " app\n";  // 335 bytes, no rule takes it
  std::string path = tmp_.Join("app.log");
  tmp_.Write("app.log", banner + Lines(2));
  Start(path);
  Append(path, Lines(3));
  EXPECT_EQ(Step().second, "3.00");
  Stop();

  fs::resize_file(path, 0);
  Append(path, banner + Lines(150));
  auto messages = Start(path);
  ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
  EXPECT_NE(messages[0].find("from its start: the file read before the stop was truncated and written again"),
            std::string::npos)
      << messages[0];
  auto [more, count] = Step();
  EXPECT_EQ(count, "151.00");  // the banner line too: the first member takes any line
  EXPECT_EQ(Step().second, "0");
}

// A stop requested right after the step's values went to the queue still
// saves the position: those lines are never counted again after a restart.
TEST_F(RestartTest, AStopRightAfterTheValuesStillSavesThePosition) {
  std::string path = tmp_.Join("app.log");
  tmp_.Write("app.log", Lines(2));
  Start(path);
  Append(path, Lines(4));
  std::stop_source stop;
  sink_.onPut = [&] { stop.request_stop(); };
  stepper_->Step(stop.get_token());
  sink_.onPut = nullptr;
  ASSERT_EQ(Counted(sink_.Values()), "4.00");
  Stop();
  Append(path, Lines(5));
  auto messages = Start(path);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Step().second, "5.00");
}

TEST_F(RestartTest, ADatedPathFinishesTheSavedDaysFileFirst) {
  testing::ScopedTimeZone utc("UTC0");
  clock_.SetWall(testing::UtcTime(2026, 3, 8, 23, 50));
  std::string pattern = tmp_.Join("app-%LYYYY%%LMM1%%LDD%.log");
  tmp_.Write("app-20260308.log", "");
  Start(pattern);
  Append(tmp_.Join("app-20260308.log"), Lines(2));
  EXPECT_EQ(Step().second, "2.00");
  Stop();

  Append(tmp_.Join("app-20260308.log"), Lines(200));
  clock_.AdvanceWall(20min);
  tmp_.Write("app-20260309.log", Lines(300));
  Start(pattern);
  auto [messages, count] = Step();
  EXPECT_EQ(count, "500.00");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("app-20260309.log detected on creation-time"), std::string::npos) << messages[0];
}

TEST_F(RestartTest, MoreThanTheLimitWrittenWhileStoppedIsSkippedAndSaid) {
  std::string path = tmp_.Join("app.log");
  tmp_.Write("app.log", Lines(5));
  Start(path);
  Append(path, Lines(1));
  EXPECT_EQ(Step().second, "1.00");
  Stop();
  fs::resize_file(path, fs::file_size(path) + (100 << 20));  // 100 MiB more
  Append(path, "\n");
  auto messages = Start(path);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].starts_with("WARN MultiCheck-1 Skipped 104857601 bytes of log-file " + path +
                                      " written while the agent was stopped: more than 64 MiB to catch up."))
      << messages[0];
  EXPECT_EQ(messages[1], "INFO MultiCheck-1 Init log-file " + path);
  Append(path, Lines(2));
  EXPECT_EQ(Step().second, "2.00");
}

TEST_F(RestartTest, ADamagedOrForeignPositionFileGivesOneWarningAndAStartAtTheEnd) {
  std::string path = tmp_.Join("app.log");
  tmp_.Write("app.log", Lines(5));
  Start(path);
  Append(path, Lines(4));
  EXPECT_EQ(Step().second, "4.00");
  Stop();
  auto whole = common::ReadWholeFile(StateFile());
  ASSERT_TRUE(whole.has_value());

  std::mt19937 random(28);
  std::uniform_int_distribution<size_t> cut(0, whole->size() - 1);
  std::vector<std::string> damaged;
  for (int i = 0; i < 100; ++i) damaged.push_back(whole->substr(0, cut(random)));
  std::string flipped = *whole;
  flipped[flipped.find("offset ") + 7] ^= 1;
  damaged.push_back(flipped);
  // A sound file of another check, put in this one's place.
  damaged.push_back(std::regex_replace(*whole, std::regex("record-members [^\n]*"), "record-members other"));
  for (const std::string& content : damaged) {
    SCOPED_TRACE(content.size());
    stepper_.reset();  // the last agent, stopped
    store_.reset();
    {
      std::ofstream(StateFile(), std::ios::binary | std::ios::trunc) << content;
    }
    Append(path, Lines(9));  // written while stopped: not caught up
    auto messages = Start(path);
    ASSERT_EQ(messages.size(), 2u) << messages[0];
    EXPECT_TRUE(messages[0].starts_with("WARN MultiCheck-1 Ignored the saved position of log-file " + path + ": "))
        << messages[0];
    EXPECT_EQ(messages[1], "INFO MultiCheck-1 Init log-file " + path);
    Append(path, Lines(1));
    EXPECT_EQ(Step().second, "1.00");
    stepper_.reset();
  }
}

TEST_F(RestartTest, ATrialReadsThePositionAndWritesNone) {
  std::string path = tmp_.Join("app.log");
  tmp_.Write("app.log", Lines(5));
  Start(path);
  Stop();
  auto saved = common::ReadWholeFile(StateFile());
  ASSERT_TRUE(saved.has_value());
  Append(path, Lines(6));
  Start(path, false);
  EXPECT_EQ(Step().second, "6.00");
  Stop();
  EXPECT_EQ(common::ReadWholeFile(StateFile()).value_or(""), saved.value_or("-"));
}

// The text in UTF-8, or in UTF-16 with its byte-order mark first when
// `mark` (little- or big-endian), as many Windows programs write their logs.
enum class Written { kUtf8, kUtf16Le, kUtf16Be };

std::string Encode(const std::string& utf8, Written how, bool mark) {
  if (how == Written::kUtf8) return utf8;
  std::u16string units = common::ToUtf16(utf8).value();
  const bool big = how == Written::kUtf16Be;
  std::string out = mark ? (big ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
  for (char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// A UTF-16 log file counts as its UTF-8 copy: lines appended across steps,
// a line finished only at the next step, lines across the reader's 64 KiB
// reads, non-ASCII text, a file followed from its start (the mark written
// after the check found it empty).
TEST_F(LogfileTest, AUtf16FileCountsAsItsUtf8Copy) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "took 1 " + std::string(30, 'x') + " žluť\n";
  std::vector<std::vector<Step>> runs;
  for (Written how : {Written::kUtf8, Written::kUtf16Le, Written::kUtf16Be}) {
    for (bool emptyAtStart : {false, true}) {
      std::string path = tmp_.Join("u" + std::to_string(runs.size()) + ".log");
      tmp_.Write(path.substr(path.rfind('/') + 1), emptyAtStart ? "" : Encode("old line\n", how, true));
      Follow(path);
      std::vector<Step> steps;
      steps.push_back(Measure());
      Append(path, Encode("took 5 ä\ntook 7 b\n", how, emptyAtStart));
      steps.push_back(Measure());
      Append(path, Encode("took 1", how, false));
      steps.push_back(Measure());
      Append(path, Encode("00 ms\r\n", how, false));
      steps.push_back(Measure());
      Append(path, Encode(many, how, false));
      steps.push_back(Measure());
      // The first step names the file: the rest must agree across encodings.
      steps.front().first.clear();
      runs.push_back(steps);
    }
  }
  const std::vector<Step> want = {Step({}, {}), Sent({"1=2.00", "2=12.00"}), Sent({"1=0.00", "2=-"}),
                                  Sent({"1=1.00", "2=100.00"}), Sent({"1=3000.00", "2=3000.00"})};
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], want) << "run " << i;
}

// A UTF-8 file that begins with a byte-order mark (as .NET and PowerShell
// write them): the mark is not part of the first line, so a rule anchored
// at the start matches it too.
TEST_F(LogfileTest, AUtf8ByteOrderMarkIsNotPartOfTheFirstLine) {
  const std::string mark = "\xEF\xBB\xBF";
  for (bool markAlone : {false, true}) {
    SCOPED_TRACE(markAlone ? "the mark written alone first" : "the mark and the lines at once");
    std::string path = tmp_.Join(markAlone ? "alone.log" : "bom.log");
    tmp_.Write(path.substr(path.rfind('/') + 1), "");
    Follow(path, false, nullptr, R"(^took (\d+))");
    Measure();
    if (markAlone) {
      Append(path, mark);
      EXPECT_EQ(Measure(), Sent({"1=0.00", "2=-"}));
    }
    Append(path, (markAlone ? "" : mark) + "took 5\ntook 7\n");
    EXPECT_EQ(Measure(), Sent({"1=2.00", "2=12.00"}));
    Append(path, "took 1\n");
    EXPECT_EQ(Measure(), Sent({"1=1.00", "2=1.00"}));
  }
}

// A UTF-16 log truncated in place and written on without a new mark is
// still read as UTF-16 (and said once); a new file at the path is judged by
// its own first bytes.
TEST_F(LogfileTest, AUtf16FileKeepsItsEncodingAcrossATruncationInPlace) {
  for (Written how : {Written::kUtf16Le, Written::kUtf16Be}) {
    std::string name = how == Written::kUtf16Le ? "le.log" : "be.log";
    std::string path = tmp_.Join(name);
    tmp_.Write(name, "");
    Follow(path);
    Measure();
    Append(path, Encode("took 5\ntook 7\n", how, true));
    EXPECT_EQ(Measure(), Sent({"1=2.00", "2=12.00"}));
    // Truncated in place, as a rotation by copy and truncate does it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Encode("took 1\n", how, false);
    auto [messages, values] = Measure();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].starts_with("INFO MultiCheck-1 New log-file " + path + " detected on size of file."));
    EXPECT_EQ(messages[1],
              "INFO MultiCheck-1 Log-file " + path + " lost its byte-order mark; it is read as UTF-16 as before");
    EXPECT_EQ(values, (std::vector<std::string>{"1=1.00", "2=1.00"}));
    Append(path, Encode("took 2\ntook 3\n", how, false));
    EXPECT_EQ(Measure(), Sent({"1=2.00", "2=5.00"}));  // said once
    // Replaced by a file of bytes: read as bytes.
    fs::rename(path, path + ".1");
    tmp_.Write(name, "took 4\n");
    auto replaced = Measure();
    EXPECT_EQ(replaced.second, (std::vector<std::string>{"1=1.00", "2=4.00"})) << replaced.first.front();
  }
}

TEST_F(LogfileTest, CarriageReturnsNeverReachTheRules) {
  std::string path = tmp_.Join("crlf.log");
  tmp_.Write("crlf.log", "");
  Follow(path);
  Measure();
  Append(path, "took 3\r\ntook 4\r\r\n\r\n");
  // The empty line (after its CR LF is removed) matches no rule.
  EXPECT_EQ(Measure(), Sent({"1=2.00", "2=7.00"}));
}

// Every way the followed file is replaced between two steps: the next step
// says so once, sends what the old file still had and the new one holds
// from its start, and the step after it goes on appending (or finds no
// file).
TEST_F(LogfileTest, NoticesEveryWayTheFileIsReplaced) {
  struct Case {
    std::string name;
    std::string before;  // the file when the check starts
    bool forceNoBirth;
    std::function<void(const std::string& path)> replace;
    std::string message;  // how the one message begins, the path as {}
    std::vector<std::string> values;
    bool gone;  // no file afterwards
  };
  auto truncate = [&](const std::string& then) {
    return [&, then](const std::string& path) {
      fs::resize_file(path, 0);
      Append(path, then);
    };
  };
  auto renameAndCreate = [&](const std::string& path) {
    fs::rename(path, path + ".1");
    tmp_.Write(fs::path(path).filename(), "took 9\n");  // longer than before: only the identity tells
    Append(path, std::string(100, 'y') + "\n");
  };
  const Case cases[] = {
      {"truncated",
       std::string(1000, 'x'),
       false,
       truncate("took\n"),
       "INFO MultiCheck-1 New log-file {} detected on size of file. Old position=1000 current size=5",
       {"1=1.00", "2=-"},
       false},
      {"truncated and written past the position",
       "took 1\ntook 2\n",
       false,
       truncate("took 30 long enough to pass the old position\ntook 40\n"),
       "INFO MultiCheck-1 New log-file {} detected on content before position 14. Current size=53",
       {"1=2.00", "2=70.00"},
       false},
      {"renamed and created anew",
       "old line that is long enough\n",
       false,
       renameAndCreate,
       "INFO MultiCheck-1 New log-file {} detected on creation-time. Old=",
       {"1=2.00", "2=9.00"},
       false},
      {"renamed and created anew, no birth times",
       "old line that is long enough\n",
       true,
       renameAndCreate,
       "INFO MultiCheck-1 New log-file {} detected on creation-time. Old=",
       {"1=2.00", "2=9.00"},
       false},
      {"deleted after a last line",
       "",
       false,
       [&](const std::string& path) {
         Append(path, "took 3\n");
         fs::remove(path);
       },
       "ERROR MultiCheck-1 Logfile {} not found.",
       {"1=1.00", "2=3.00"},
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "replaced" + std::to_string(++n) + ".log";
    std::string path = tmp_.Join(name);
    tmp_.Write(name, c.before);
    Follow(path, c.forceNoBirth);
    Measure();
    c.replace(path);
    auto [messages, values] = Measure();
    std::string want = c.message;
    want.replace(want.find("{}"), 2, path);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with(want)) << messages[0];
    if (want.ends_with("Old=")) {
      EXPECT_TRUE(
          std::regex_search(messages[0], std::regex(R"(Old=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) new=)")))
          << messages[0];
    }
    EXPECT_EQ(values, c.values);
    if (c.gone) {
      EXPECT_FALSE(file_->holding());
      EXPECT_EQ(Measure(), Step({"ERROR MultiCheck-1 Logfile " + path + " not found. (members=1,2)"}, {}));
    } else {
      Append(path, "took 5\n");
      EXPECT_EQ(Measure(), Sent({"1=1.00", "2=5.00"}));
    }
  }
}

// A file let go between steps (as on Windows, where a writer may want its
// log for itself alone) is found again at the next: where it was read last,
// or renamed beside it by a rotation, by its identity. Only a file deleted
// between two steps loses what was written to it since, and says so.
TEST_F(LogfileTest, LetGoBetweenStepsItIsFoundAgainThroughEveryRotation) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> rotate;  // after "took 3" was appended
    std::vector<std::string> messages;                    // the path as {}
    std::vector<std::string> values;
  };
  auto renamed = [&](const std::string& path) { fs::rename(path, path + ".1"); };
  const Case cases[] = {
      {"renamed and created anew",
       [&](const std::string& path) {
         renamed(path);
         Append(path, "took 9\n" + std::string(100, 'y') + "\n");
       },
       {"INFO MultiCheck-1 New log-file {} detected on creation-time. Old="},
       {"1=3.00", "2=12.00"}},
      {"renamed, nothing in its place yet",
       renamed,
       {"ERROR MultiCheck-1 Logfile {} not found."},
       {"1=1.00", "2=3.00"}},
      {"appended only", [](const std::string&) {}, {}, {"1=1.00", "2=3.00"}},
      {"deleted after its last line",
       [](const std::string& path) { fs::remove(path); },
       {"ERROR MultiCheck-1 Logfile {} not found.",
        "WARN MultiCheck-1 Log-file {} was not found again after the last step: what was written to it since was not "
        "read"},
       {}},
  };
  holdBetweenSteps_ = false;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "let-go" + std::to_string(++n) + ".log";
    std::string path = tmp_.Join(name);
    tmp_.Write(name, "old line that is long enough\n");
    Follow(path);
    Measure();
    EXPECT_FALSE(file_->holding());
    Append(path, "took 3\n");
    c.rotate(path);
    auto [messages, values] = Measure();
    EXPECT_FALSE(file_->holding());
    ASSERT_EQ(messages.size(), c.messages.size()) << ::testing::PrintToString(messages);
    for (size_t i = 0; i < messages.size(); ++i) {
      std::string want = c.messages[i];
      while (want.find("{}") != std::string::npos) want.replace(want.find("{}"), 2, path);
      EXPECT_TRUE(messages[i].starts_with(want)) << messages[i];
    }
    EXPECT_EQ(values, c.values);
    if (fs::exists(path)) {
      Append(path, "took 5\n");
      EXPECT_EQ(Measure(), Sent({"1=1.00", "2=5.00"}));
    } else {
      // The old file is finished or said lost once; until a new one comes
      // only the path's absence is said.
      Append(path + ".1", "took 6\n");  // the renamed file, finished: not read again
      EXPECT_EQ(Measure(), Step({"ERROR MultiCheck-1 Logfile " + path + " not found. (members=1,2)"}, {}));
      tmp_.Write(name, "took 7\n");
      auto [newMessages, newValues] = Measure();
      ASSERT_EQ(newMessages.size(), 1u);
      EXPECT_TRUE(newMessages[0].find("detected on creation-time") != std::string::npos) << newMessages[0];
      EXPECT_EQ(newValues, (std::vector<std::string>{"1=1.00", "2=7.00"}));
    }
  }
}

TEST_F(LogfileTest, LetGoBetweenStepsTheDaysFileIsFinishedAndThePositionSaved) {
  testing::ScopedTimeZone utc("UTC0");
  clock_.SetWall(testing::UtcTime(2026, 3, 8, 23, 59));
  holdBetweenSteps_ = false;
  tmp_.Write("day-20260308.log", "took 1\n");
  Follow(tmp_.Join("day-%LYYYY%%LMM1%%LDD%.log"));
  Measure();
  Append(tmp_.Join("day-20260308.log"), "took 7\n");
  auto saved = file_->Position();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->at("path"), tmp_.Join("day-20260308.log"));
  EXPECT_EQ(saved->at("offset"), "7");

  clock_.AdvanceWall(2min);
  tmp_.Write("day-20260309.log", "");
  auto [messages, values] = Measure();
  EXPECT_EQ(values, (std::vector<std::string>{"1=1.00", "2=7.00"}));
  saved = file_->Position();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->at("path"), tmp_.Join("day-20260309.log"));
  EXPECT_FALSE(file_->holding());
}

// A file that cannot be opened at one step (on Windows: its writer holds it
// for itself alone) is read on from its place once it can be.
TEST_F(LogfileTest, LetGoBetweenStepsAFileThatCannotBeOpenedKeepsItsPlace) {
  std::string path = tmp_.Join("o.log");
  tmp_.Write("o.log", "a\n");
  holdBetweenSteps_ = false;
  Follow(path);
  Measure();
  // Values first, so that the undefined-behaviour sanitizer knows their
  // types before no descriptor can be had.
  Append(path, "took 2\n");
  EXPECT_EQ(Measure(), Sent({"1=1.00", "2=2.00"}));
  Append(path, "took 1\n");
  {
    auto [messages, values] = MeasureWithoutDescriptors();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("ERROR MultiCheck-1 Failed open log-file " + path)) << messages[0];
    EXPECT_EQ(values, std::vector<std::string>{});
    EXPECT_TRUE(file_->state().initialized);
  }
  Append(path, "took 6\n");
  EXPECT_EQ(Measure(), Sent({"1=2.00", "2=7.00"}));
}

// On Windows a look at a file's identity can fail once, and wine changes a
// file's creation time as it grows: a look without the identity never
// takes the followed file for another one, nor reads it again from its
// start; a real replacement is still told at the next look.
TEST_F(LogfileTest, ALookThatCannotReadTheIdentityNeverRestartsTheFile) {
  for (bool hold : {true, false}) {
    for (bool failAtStart : {true, false}) {
      SCOPED_TRACE(std::string(hold ? "held" : "let go") + (failAtStart ? ", at the start" : ", at a later step"));
      holdBetweenSteps_ = hold;
      std::string name = std::string(hold ? "held" : "let-go") + (failAtStart ? "-start.log" : "-later.log");
      std::string path = tmp_.Join(name);
      tmp_.Write(name, "took 1\n");
      Follow(path);
      int looks = 0, failing = 0;
      file_->LookAtFilesWith([&](const std::string& at, bool noBirth) {
        auto info = StatFile(at, noBirth);
        if (info && ++looks == failing) {
          info->creation.device = 0;
          info->creation.inode = 0;
          info->creation.hasBirth = true;
          info->creation.time += 1h;
        }
        return info;
      });
      failing = failAtStart ? 1 : 0;
      Measure();
      Append(path, "took 2\n");
      if (!failAtStart) failing = looks + 1;
      EXPECT_EQ(Measure(), Sent({"1=1.00", "2=2.00"}));
      Append(path, "took 3\n");
      EXPECT_EQ(Measure(), Sent({"1=1.00", "2=3.00"}));
      fs::rename(path, path + ".1");
      tmp_.Write(name, "took 4\n");
      auto [messages, values] = Measure();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_TRUE(messages[0].find("detected on creation-time") != std::string::npos) << messages[0];
      EXPECT_EQ(values, (std::vector<std::string>{"1=1.00", "2=4.00"}));
    }
  }
}

TEST_F(LogfileTest, FollowsTheDayPlaceholder) {
  testing::ScopedTimeZone utc("UTC0");
  clock_.SetWall(testing::UtcTime(2026, 3, 8, 23, 59));
  std::string pattern = tmp_.Join("app-%LYYYY%%LMM1%%LDD%.log");
  tmp_.Write("app-20260308.log", "took 1\n");
  Follow(pattern);
  EXPECT_EQ(Measure(), Step({"INFO MultiCheck-1 Init log-file " + tmp_.Join("app-20260308.log")}, {}));

  // Written to the day's file after its last step: read at the change of day.
  Append(tmp_.Join("app-20260308.log"), "took 7\n");
  clock_.AdvanceWall(2min);
  std::string next = tmp_.Join("app-20260309.log");
  EXPECT_EQ(Measure(),
            Step({"ERROR MultiCheck-1 Logfile " + next + " not found. (members=1,2)"}, {"1=1.00", "2=7.00"}));
  EXPECT_FALSE(file_->holding());
  EXPECT_EQ(Measure(), Step({"ERROR MultiCheck-1 Logfile " + next + " not found. (members=1,2)"}, {}));
  tmp_.Write("app-20260309.log", "took 2\ntook 3\n");
  auto [messages, values] = Measure();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].find("detected on creation-time") != std::string::npos) << messages[0];
  EXPECT_EQ(values, (std::vector<std::string>{"1=2.00", "2=5.00"}));
}

TEST_F(LogfileTest, ADirectoryInsteadOfTheFileLeavesTheStateAlone) {
  std::string path = tmp_.Join("d.log");
  tmp_.Write("d.log", "a\n");
  Follow(path);
  Measure();
  fs::rename(path, tmp_.Join("d.log.keep"));
  fs::create_directory(path);
  EXPECT_EQ(Measure(), Step({"ERROR MultiCheck-1 Logfile " + path + " isn't regular file. (members=1,2)"}, {}));
  EXPECT_TRUE(file_->state().initialized);
  fs::remove(path);
  fs::rename(tmp_.Join("d.log.keep"), path);  // the same file is back
  Append(path, "took 4\n");
  EXPECT_EQ(Measure(), Sent({"1=1.00", "2=4.00"}));
}

TEST_F(LogfileTest, AFailureToOpenReinitialises) {
  std::string path = tmp_.Join("o.log");
  tmp_.Write("o.log", "a\n");
  Follow(path);
  Measure();
  // A step that sends values first: the undefined-behaviour sanitizer then
  // knows the types it checks, and does not need a descriptor for them
  // while none can be had.
  Append(path, "took 2\n");
  EXPECT_EQ(Measure(), Sent({"1=1.00", "2=2.00"}));
  Append(path, "took 1\n");
  fs::rename(path, tmp_.Join("o.log.1"));
  tmp_.Write("o.log", "lost 1\n");
  {
    // The rotated file still gives its last line through the descriptor
    // held, the new one cannot be opened.
    auto [messages, values] = MeasureWithoutDescriptors();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].find("detected on creation-time") != std::string::npos) << messages[0];
    EXPECT_TRUE(messages[1].starts_with("ERROR MultiCheck-1 Failed open log-file " + path + " open " + path + ": "))
        << messages[1];
    EXPECT_EQ(values, (std::vector<std::string>{"1=1.00", "2=1.00"}));
    EXPECT_FALSE(file_->state().initialized);
    EXPECT_FALSE(file_->holding());
  }
  EXPECT_EQ(Measure(), Step({"INFO MultiCheck-1 Init log-file " + path}, {}));
  Append(path, "took 6\n");
  EXPECT_EQ(Measure(), Sent({"1=1.00", "2=6.00"}));
}

TEST_F(LogfileTest, LinesLongerThanAMebibyteAreSkippedInBoundedMemory) {
  std::string path = tmp_.Join("r.log");
  tmp_.Write("r.log", "");
  Follow(path);
  Measure();
  std::string huge(2 << 20, 'z');
  Append(path, "took 1\n" + huge + "\ntook 2\n");
  const std::string warning =
      "WARN MultiCheck-1 Skipped 1 lines longer than 1048576 bytes in log-file " + path + " (members=1,2)";
  EXPECT_EQ(Measure(), Step({warning}, {"1=2.00", "2=3.00"}));

  // A long line still being written when the step comes: skipped to its
  // end across steps, reported once, and never handed on cut.
  Append(path, "took 4\n" + huge);
  EXPECT_EQ(Measure(), Step({warning}, {"1=1.00", "2=4.00"}));
  Append(path, "the rest of it\ntook 8\n");
  EXPECT_EQ(Measure(), Sent({"1=1.00", "2=8.00"}));
  EXPECT_EQ(file_->offset(), static_cast<int64_t>(fs::file_size(path)));
}

TEST(ReadLines, StopsBetweenReadsWhenAStopIsRequested) {
  testing::TempDir tmp;
  tmp.Write("f", std::string(1 << 20, 'a') + "\n");
  auto opened = common::File::OpenRead(tmp.Join("f"));
  ASSERT_TRUE(opened.has_value());
  std::stop_source stop;
  stop.request_stop();
  int lines = 0;
  LinesRead r = LineReader(*opened, [&](std::string_view) { ++lines; }).StopOn(stop.get_token()).Read(0, (1 << 20) + 1);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.position, 0);
  EXPECT_EQ(lines, 0);
}

TEST(ReadLines, LongLinesAndTheLastPiece) {
  testing::TempDir tmp;
  std::string longLine(200000, 'L');
  tmp.Write("f", "a\r\n" + longLine + "\nend");
  auto opened = common::File::OpenRead(tmp.Join("f"));
  ASSERT_TRUE(opened.has_value());
  const common::File& fd = *opened;
  std::vector<std::string> got;
  auto collect = [&](std::string_view l) { got.emplace_back(l); };
  LinesRead r = LineReader(fd, collect).Read(0, 3 + 200001 + 3);
  EXPECT_EQ(r.position, 3 + 200001);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "a");
  EXPECT_EQ(got[1], longLine);
  got.clear();
  r = LineReader(fd, collect).FlushLast(true).Read(r.position, r.position + 3);
  EXPECT_EQ(got, std::vector<std::string>{"end"});
  EXPECT_EQ(r.position, 3 + 200001 + 3);
  EXPECT_EQ(LineReader(fd, collect).Read(10, 10).position, 10);
}

// Passing over lines by their literals must hand on exactly the lines with
// a literal that line-by-line reading hands on, and end in the same state:
// lines of every length across the 64 KiB reads, literals cut by a read,
// CR LF ends, lines too long to keep, ranges starting and ending anywhere.
TEST(ReadLines, PassingOverLinesByTheirLiteralsChangesNothing) {
  testing::TempDir tmp;
  std::mt19937 rng(20261215);
  const std::vector<std::string> needles = {"ERROR", "took "};
  std::string content;
  while (content.size() < (600u << 10)) {
    unsigned r = rng();
    size_t len = r % 16 == 0 ? r % 3000 : r % 120;
    std::string line(len, 'a' + static_cast<char>(r % 26));
    if (r % 7 == 0 && len > 10) line.replace(r % (len - 6), 5, "ERROR");
    if (r % 11 == 0 && len > 10) line.replace(r % (len - 6), 5, "took ");
    if (r % 5 == 0) line += "\r";
    content += line + "\n";
    if (r % 997 == 0) content += std::string((1 << 20) + 5, 'E') + "ERROR\n";  // too long to keep
  }
  content += "last ERROR without a line feed";
  tmp.Write("f", content);
  auto opened = common::File::OpenRead(tmp.Join("f"));
  ASSERT_TRUE(opened.has_value());
  auto withNeedle = [&](std::string_view line) {
    for (const std::string& n : needles) {
      if (line.find(n) != std::string_view::npos) return true;
    }
    return false;
  };
  const int64_t size = static_cast<int64_t>(content.size());
  for (int round = 0; round < 40; ++round) {
    int64_t from = round == 0 ? 0 : static_cast<int64_t>(rng() % content.size());
    int64_t to = round % 3 == 0 ? size : from + static_cast<int64_t>(rng() % (content.size() - from + 1));
    bool flush = round % 2 == 1;
    bool inLong = round % 5 == 4;
    std::vector<std::string> plain, fast;
    LinesRead a = LineReader(*opened,
                             [&](std::string_view l) {
                               if (withNeedle(l)) plain.emplace_back(l);
                             })
                      .FlushLast(flush)
                      .StartInLongLine(inLong)
                      .Read(from, to);
    LinesRead b = LineReader(*opened,
                             [&](std::string_view l) {
                               if (withNeedle(l)) fast.emplace_back(l);
                             })
                      .FlushLast(flush)
                      .StartInLongLine(inLong)
                      .PassOverLinesWithout(needles)
                      .Read(from, to);
    ASSERT_EQ(plain, fast) << "round " << round << " from " << from << " to " << to;
    EXPECT_EQ(a.position, b.position) << round;
    EXPECT_EQ(a.inLongLine, b.inLongLine) << round;
    EXPECT_EQ(a.longLines, b.longLines) << round;
    if (round == 0) {
      EXPECT_GT(plain.size(), 100u) << "the content must hold literals";
    }
  }
}

}  // namespace
}  // namespace vostrel::check
