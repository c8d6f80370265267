#include "cmd/workers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"
#include "support/validated_agent.h"

namespace vostrel::cmd {
namespace {

// A command check (a thread of its own) and a log-file check (the shared
// threads), as an operator writes them.
std::shared_ptr<config::Agent> TwoKinds() {
  testing::ValidatedAgent validated = testing::ValidateChecks(R"x(
    <check parnum="1" parname="cmd" uom="" step="60" active="yes" group="command" type="finde_digit"
           execute="echo 1" timeout="5"><rule regexp="(\d+)"/></check>
    <check parnum="2" parname="log" uom="" step="60" active="yes" group="logfile" type="finde_string"
           path="no-such.log"><rule regexp="(x)"/></check>)x");
  EXPECT_EQ(validated.findings, std::vector<std::string>{});
  return std::make_shared<config::Agent>(std::move(validated.agent));
}

std::vector<std::string> StartLines(testing::RecordingLogger& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines()) {
    if (line.find(" Start multi-check ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// A stop asked for while the agent starts: no worker starts after it, so no
// start line can follow the agent's stop line.
TEST(Workers, NoWorkerStartsOnceAStopIsRequested) {
  testing::RecordingLogger log;
  testing::RecordingSink sink;
  testing::ManualClock clock;  // no step comes due
  Workers workers(log, sink, clock);
  std::stop_source stop;
  stop.request_stop();
  ASSERT_TRUE(workers.Apply(TwoKinds(), stop.get_token()).has_value());
  EXPECT_EQ(workers.size(), 0u);
  EXPECT_EQ(StartLines(log), std::vector<std::string>{});
}

// Every start line, of a thread job as of a shared one, is written before
// Apply returns: whatever the caller writes next comes after them.
TEST(Workers, EveryStartLineIsWrittenBeforeApplyReturns) {
  testing::RecordingLogger log;
  testing::RecordingSink sink;
  testing::ManualClock clock;  // no step comes due
  Workers workers(log, sink, clock);
  ASSERT_TRUE(workers.Apply(TwoKinds()).has_value());
  EXPECT_EQ(StartLines(log), (std::vector<std::string>{"INFO MultiCheck-1 Start multi-check with members=1.",
                                                       "INFO MultiCheck-2 Start multi-check with members=2."}));
  workers.StopAll();
}

}  // namespace
}  // namespace vostrel::cmd
