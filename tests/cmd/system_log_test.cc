/*
 * Checks which lines of the message log are copied to the system's log and what severity they
 * carry. Two tests feed finished text lines to a SystemLogCopy and look at what reaches a
 * recording writer. A hand-moved clock makes the limit per minute testable without waiting. The
 * last test goes through the whole Run with a configuration it must refuse, and expects the
 * refusal in the logger handed over in the options.
 */
#include "cmd/system_log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cmd/args.h"
#include "cmd/run.h"
#include "support/fake_clock.h"
#include "support/recording_logger.h"
#include "support/tempdir.h"

namespace vostrel::cmd {
namespace {

using namespace std::chrono_literals;

class RecordingWriter : public SystemLogWriter {
 public:
  // The view is turned into a string of its own here, so an entry stays valid after the caller's
  // line is gone.
  void Write(common::Severity severity, std::string_view line) override { entries.emplace_back(severity, line); }
  std::vector<std::pair<common::Severity, std::string>> entries;
};

TEST(SystemLog, CopiesTheStartTheStopAReloadAndErrors) {
  testing::ManualClock clock;
  RecordingWriter writer;
  SystemLogCopy copy(writer, clock);
  const std::vector<std::pair<std::string, std::optional<common::Severity>>> cases = {
      {"INFO Main Start Vostrel version 4.0.0 (windows/amd64)", common::Severity::kInfo},
      {"INFO Main Stop Vostrel.", common::Severity::kInfo},
      {"INFO Main Reloaded configuration: 2 checks started, 1 stopped.", common::Severity::kInfo},
      {"ERROR failed process configuration file C:\\v.xml. line 2: mismatched tag", common::Severity::kError},
      {"ERROR Main No active check. Abort operation!", common::Severity::kError},
      {"WARN ConfigProcessor Check parnum=3 Attribute \"uom\" not found! Set default \"-\"!", std::nullopt},
      {"INFO MultiCheck-1 Start multi-check with members=1.", std::nullopt},
      {"INFO Main Stopping", std::nullopt},
  };
  // Cleared for each line, so one copied line means exactly one entry, and its text must arrive
  // unchanged with its level word still in front.
  for (const auto& [line, severity] : cases) {
    writer.entries.clear();
    copy.Message(line);
    if (severity) {
      ASSERT_EQ(writer.entries.size(), 1u) << line;
      EXPECT_EQ(writer.entries[0].first, *severity);
      EXPECT_EQ(writer.entries[0].second, line);
    } else {
      EXPECT_TRUE(writer.entries.empty()) << line;
    }
  }
}

TEST(SystemLog, AFloodOfErrorsIsCutAndTheRestCounted) {
  testing::ManualClock clock;
  RecordingWriter writer;
  SystemLogCopy copy(writer, clock);
  // Five errors more than a minute allows: the first kPerMinute pass and five are held back. The
  // stop line below still gets through, which makes kPerMinute + 1 entries.
  for (int i = 0; i < SystemLogCopy::kPerMinute + 5; ++i) copy.Message("ERROR Queue is full, 1 results dropped.");
  copy.Message("INFO Main Stop Vostrel.");  // never held back
  ASSERT_EQ(writer.entries.size(), static_cast<size_t>(SystemLogCopy::kPerMinute) + 1);
  clock.Advance(59s);
  copy.Message("ERROR still within the minute");
  EXPECT_EQ(writer.entries.size(), static_cast<size_t>(SystemLogCopy::kPerMinute) + 1);
  clock.Advance(1s);
  copy.Message("ERROR the next minute");
  // Two entries are new. The count comes first, at index kPerMinute + 1, then the error that
  // opened the new minute. Six were held back: five from the loop and one at 59 seconds.
  ASSERT_EQ(writer.entries.size(), static_cast<size_t>(SystemLogCopy::kPerMinute) + 3);
  EXPECT_EQ(writer.entries[SystemLogCopy::kPerMinute + 1].second,
            "WARN Main 6 more errors are in the message log only.");
  EXPECT_EQ(writer.entries[SystemLogCopy::kPerMinute + 1].first, common::Severity::kWarn);
  EXPECT_EQ(writer.entries.back().second, "ERROR the next minute");
}

// What a service says before its message log is open reaches the system's
// log too: there is nowhere else an administrator would see it.
TEST(SystemLog, ARunGivesItsRefusalsAlsoBeforeTheMessageLogIsOpen) {
  testing::TempDir tmp;
  tmp.Write("bad.xml", "<vostrel>\n<check></vostrel>");
  tmp.Write("none.xml", "<vostrel><common logdir=\"" + tmp.Join("log") +
                            "\"/><server host=\"127.0.0.1\" port=\"9\" objcode=\"srv01-abcdefghi\"/></vostrel>");
  struct Case {
    std::string file;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"bad.xml", {"ERROR failed process configuration file " + tmp.Join("bad.xml") + ". line 2: mismatched tag"}},
      {"none.xml",
       {"INFO Main Start Vostrel", "ERROR ConfigProcessor in configuration no check found. Abort operation!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::RecordingLogger copy;
    RunOptions options;
    options.systemLog = &copy;
    // Nobody requests this stop, so Run has to return by itself with a code other than 0.
    std::stop_source stop;
    EXPECT_NE(
        cmd::Run(stop.get_token(), Args({"-cfg", tmp.Join(c.file), "-daemon"}), true, common::SystemClock(), options),
        0);
    // The copy picks from every line; these are among them, in order.
    std::vector<std::string> picked;
    for (const std::string& line : copy.Lines()) {
      // Prefixes are compared, which leaves the version in the start line open. A wanted line that
      // came twice would be picked twice and fail the comparison.
      for (const std::string& want : c.want) {
        if (line.starts_with(want)) picked.push_back(want);
      }
    }
    EXPECT_EQ(picked, c.want);
  }
}

}  // namespace
}  // namespace vostrel::cmd
