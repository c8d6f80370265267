// A followed log file and a writer that opens it for itself alone: the
// agent holds the file only while a step reads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check/logfile.h"
#include "common/format.h"
#include "support/fake_clock.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"
#include "support/tempdir.h"
#include "support/validated_agent.h"

namespace vostrel::check {
namespace {

// The writer's way of opening its log: no sharing at all.
HANDLE OpenForItselfAlone(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteAtEnd(HANDLE h, const std::string& text) {
  DWORD written = 0;
  return SetFilePointer(h, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
         WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

class LogFileSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tmp_.Join("app.log");
    tmp_.Write("app.log", "first\r\n");
    testing::ValidatedAgent validated = testing::ValidateChecks(common::Format(R"x(
        <check parnum="1" parname="lines" uom="count" step="60" active="yes" group="logfile"
               type="finde_string" path="%s" default="0"><rule regexp="(.+)"/></check>
        <check parnum="2" parname="took" uom="ms" step="60" active="yes" group="logfile"
               type="finde_digit" path="%s" sendback="sum" default="-"><rule regexp="^took (\d+)"/></check>)x",
                                                                               path_, path_));
    ASSERT_EQ(validated.findings, std::vector<std::string>{});
    agent_ = std::move(validated.agent);
    ASSERT_EQ(agent_.MultiChecks.size(), 1u);
    worker_ = std::make_unique<MultiCheckWorker>(agent_.MultiChecks[0], log_, sink_, clock_, Schedule{}, services_);
    file_ = std::make_unique<LogFileFollower>(*worker_);
  }

  // One step: its messages and values.
  std::pair<std::vector<std::string>, std::vector<std::string>> Measure() {
    size_t logBefore = log_.Lines().size(), sinkBefore = sink_.Values().size();
    while (file_->Measure() == LogFileFollower::Measured::kMore) {
    }
    auto lines = log_.Lines();
    auto values = sink_.Values();
    return {std::vector<std::string>(lines.begin() + static_cast<long>(logBefore), lines.end()),
            std::vector<std::string>(values.begin() + static_cast<long>(sinkBefore), values.end())};
  }

  testing::TempDir tmp_;
  std::string path_;
  config::Agent agent_;
  testing::RecordingLogger log_;
  testing::RecordingSink sink_;
  testing::FakeClock clock_{std::chrono::system_clock::now()};
  Services services_;
  std::unique_ptr<MultiCheckWorker> worker_;
  std::unique_ptr<LogFileFollower> file_;
};

TEST_F(LogFileSharing, AWriterThatWantsItsLogForItselfAloneIsRefusedOnlyWhileAStepReads) {
  ASSERT_FALSE(kHoldBetweenSteps);
  Measure();  // the start: at the end of the file
  EXPECT_FALSE(file_->holding());

  // Between steps the writer gets its log for itself alone.
  HANDLE writer = OpenForItselfAlone(path_);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  ASSERT_TRUE(WriteAtEnd(writer, "took 2\r\ntook 3\r\n"));
  // While it holds it so, a step cannot read: it says why and keeps its place.
  auto [messages, values] = Measure();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("ERROR MultiCheck-1 Failed open log-file " + path_)) << messages[0];
  EXPECT_EQ(values, std::vector<std::string>{});
  CloseHandle(writer);

  // Once it lets go, the lines written meanwhile are counted once.
  EXPECT_EQ(Measure().second, (std::vector<std::string>{"1=2.00", "2=5.00"}));

  // Written again alone, then rotated by a rename and a new file made alone.
  writer = OpenForItselfAlone(path_);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  ASSERT_TRUE(WriteAtEnd(writer, "took 4\r\n"));
  CloseHandle(writer);
  ASSERT_TRUE(MoveFileExA(path_.c_str(), (path_ + ".1").c_str(), 0)) << "error " << GetLastError();
  writer = OpenForItselfAlone(path_);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  ASSERT_TRUE(WriteAtEnd(writer, "took 9\r\n"));
  CloseHandle(writer);
  auto [rotatedMessages, rotatedValues] = Measure();
  ASSERT_EQ(rotatedMessages.size(), 1u);
  EXPECT_TRUE(rotatedMessages[0].find("detected on creation-time") != std::string::npos) << rotatedMessages[0];
  EXPECT_EQ(rotatedValues, (std::vector<std::string>{"1=2.00", "2=13.00"}));
  EXPECT_FALSE(file_->holding());
}

// UTF-16LE bytes of ASCII text.
std::string Utf16Le(std::string_view text) {
  std::string bytes;
  for (char c : text) bytes += std::string{c, '\0'};
  return bytes;
}

// .NET and PowerShell logs begin with a byte-order mark: it is not part of
// the first line, and a UTF-16 log truncated in place and written on
// without a new mark is still read as UTF-16.
TEST_F(LogFileSharing, ByteOrderMarksCostNoLine) {
  Measure();  // the start: at the end of the file
  ASSERT_TRUE(MoveFileExA(path_.c_str(), (path_ + ".1").c_str(), 0)) << "error " << GetLastError();
  tmp_.Write("app.log", "\xEF\xBB\xBFtook 1\r\ntook 2\r\n");
  EXPECT_EQ(Measure().second, (std::vector<std::string>{"1=2.00", "2=3.00"}));

  ASSERT_TRUE(MoveFileExA(path_.c_str(), (path_ + ".2").c_str(), 0)) << "error " << GetLastError();
  tmp_.Write("app.log", "\xFF\xFE" + Utf16Le("took 5\r\ntook 7\r\n"));
  EXPECT_EQ(Measure().second, (std::vector<std::string>{"1=2.00", "2=12.00"}));
  tmp_.Write("app.log", Utf16Le("took 4\r\n"));  // in place, no mark
  auto [messages, values] = Measure();
  EXPECT_EQ(values, (std::vector<std::string>{"1=1.00", "2=4.00"}));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].find("detected on size of file") != std::string::npos) << messages[0];
  EXPECT_EQ(messages[1],
            "INFO MultiCheck-1 Log-file " + path_ + " lost its byte-order mark; it is read as UTF-16 as before");
}

}  // namespace
}  // namespace vostrel::check
