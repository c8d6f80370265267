/*
 * Runs the event-log worker against a fake log, a fake clock and recorders, and compares the
 * values and messages that come out. The fixture builds one multi-check whose single member counts
 * lines that match an Error rule. A test queues events, runs some steps of 60 seconds each and
 * reads the recorders, which keep adding up when one test runs the worker several times. Such a
 * repeated run stands for a restart of the agent.
 */
#include "check/eventlog.h"

#include "check/positions.h"
#include "common/os/file.h"
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/fake_clock.h"
#include "support/fake_evt_api.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"
#include "support/step_loop.h"
#include "support/tempdir.h"
#include "support/utc_time.h"

namespace vostrel::check {
namespace {

using namespace std::chrono_literals;

TEST(EventLine, LayoutAndLevels) {
  winapi::EventRecord r;
  r.level = 2;
  r.eventId = 7031;
  r.provider = "Disk";
  // The text must end up as one line: the leading blanks go, the run of CR, LF and tab becomes one
  // space, and the trailing U+2028 (a line separator, three bytes in UTF-8) is dropped.
  r.message = "  Volume C\r\n\tis full \xE2\x80\xA8";
  {
    // POSIX zone strings count west of Greenwich as positive, so CET-1 is one hour ahead of UTC.
    testing::ScopedTimeZone cet("CET-1");
    r.timeCreated = testing::UtcTime(2024, 3, 5, 10, 15, 30);  // 11:15:30 local
    EXPECT_EQ(EventLine(r), "2024-03-05T11:15:30|Error|7031|Disk|Volume C is full");
  }
  // 0 and 4 share a name; a level without a name of its own gives "Level" and its number, up to
  // 255, the largest uint8_t.
  const std::pair<int, const char*> levels[] = {{0, "Information"}, {1, "Critical"},    {2, "Error"},
                                                {3, "Warning"},     {4, "Information"}, {5, "Verbose"},
                                                {16, "Level16"},    {255, "Level255"}};
  for (auto [level, name] : levels) EXPECT_EQ(LevelName(static_cast<uint8_t>(level)), name);
}

class EventlogTest : public ::testing::Test {
 protected:
  EventlogTest() {
    check_.Parnum = 5;
    check_.Type = "finde_string";
    check_.reading = vostrel::config::Reading::kCountLines;
    check_.DefaultValue = "0";
    config::Rule rule;
    // Matches the layout EventLine gives: a level 2 event with id 100 holds "|Error|100" and
    // counts, while level 3 gives "|Warning|100" and does not.
    rule.pattern = std::make_shared<RE2>(R"(\|Error\|(\d+))");
    rule.isRegexp = true;
    check_.Rules = {rule};
    multi_.Ident = "MultiCheck-4";
    multi_.Group = "eventlog";
    multi_.kind = vostrel::config::CheckGroup::kEventLog;
    multi_.Path = "System";
    multi_.Step = 60;
    multi_.Add(check_);
    sources_.api = &api_;
  }
  void Event(uint64_t id, common::SystemTime created, uint8_t level = 2) {
    api_.events.push_back({id, created, level, 100, "Svc", "text"});
  }
  // Runs the loop; `atWait` runs before wait n (from 1) and may add events.
  void RunSteps(int steps, std::function<void(int)> atWait) {
    // Each call makes a new worker, so a place read earlier carries over through
    // services_.positions, when a test has set it.
    MultiCheckWorker worker(multi_, log_, sink_, clock_, {}, services_);
    worker.schedule().Start();
    auto atEachWait = [&](int n) {
      if (atWait) atWait(n);
      // The clock moves after atWait, by the check's own step: an event added at wait 1 for start
      // + 10s is already past when step 1 reads at start + 60s.
      clock_.AdvanceWall(60s);
    };
    testing::RunForSteps(clock_, steps, atEachWait, [&](std::stop_token stop) { RunEventLog(stop, worker, sources_); });
  }

  testing::FakeEvtApi api_;
  Services services_;
  EventLogSources sources_;
  config::Check check_;
  config::MultiCheck multi_;
  testing::RecordingLogger log_;
  testing::RecordingSink sink_;
  testing::FakeClock clock_{std::chrono::system_clock::from_time_t(1'700'000'000)};
};

TEST_F(EventlogTest, MeasuresEachNewEventOnce) {
  common::SystemTime start = clock_.Wall();
  Event(1, start - 5s);  // older than the start: never measured
  RunSteps(3, [&](int n) {
    if (n == 1) {
      Event(2, start + 10s);
      Event(3, start + 20s);
    }
    if (n == 2) {
      // Time alone cannot tell this event from event 3, so the reader must also know which events
      // it has measured at its newest time.
      Event(4, start + 20s);  // the same time as the newest measured: still new
      Event(5, start + 15s);  // older than what was measured: ignored
    }
  });
  // Step 1: events 2 and 3; step 2: event 4; step 3: nothing new.
  EXPECT_EQ(sink_.Values(), (std::vector<std::string>{"5=2.00", "5=1.00", "5=0"}));
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_EQ(api_.openHandles(), 0u);
}

TEST_F(EventlogTest, ALongBacklogIsSpreadOverSteps) {
  common::SystemTime start = clock_.Wall();
  for (uint64_t i = 0; i < 1000; ++i) Event(i + 1, start + std::chrono::milliseconds(i + 1));
  // Three batches take 9 seconds, still within the limit; the fourth brings it to 12 and ends the
  // read. 256 events in four batches are 64 each.
  api_.onNext = [&] { clock_.AdvanceWall(3s); };  // a slow reader
  RunSteps(2, nullptr);
  auto values = sink_.Values();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], "5=256.00");  // four batches before the 10-second limit
  // The next read starts at the newest time measured; that event comes back
  // and is known.
  EXPECT_EQ(values[1], "5=255.00");
  EXPECT_EQ(log_.Lines(),
            (std::vector<std::string>{
                "WARN MultiCheck-4 Read event-log System. read of event log exceeded time limit (members=5)",
                "WARN MultiCheck-4 Read event-log System. read of event log exceeded time limit (members=5)"}));
}

TEST_F(EventlogTest, EventsWrittenWhileStoppedCountAtTheFirstStepAfterTheRestart) {
  testing::TempDir dir;
  PositionStore store(common::Directory::Open(dir.path(), "state directory").value(), true);
  services_.positions = &store;
  common::SystemTime start = clock_.Wall();
  Event(1, start + 10s);
  RunSteps(1, nullptr);  // measures event 1, then stops
  // Stopped for ten minutes: three errors and one warning are written.
  common::SystemTime stopped = clock_.Wall();
  for (uint64_t i = 0; i < 3; ++i) Event(10 + i, stopped + std::chrono::minutes(i + 1));
  // Lies in the same stopped period but is a warning, so the restart counts 3 and not 4.
  Event(20, stopped + 5min, 3);
  clock_.AdvanceWall(10min);
  RunSteps(1, nullptr);
  EXPECT_EQ(sink_.Values(), (std::vector<std::string>{"5=1.00", "5=3.00"}));
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_EQ(log_.Lines()[0], "INFO MultiCheck-4 Read event-log System from the last event read before the stop.");

  // After more than a day away the start is at the restart, as without a
  // saved place, and that is said.
  Event(30, clock_.Wall() + 1h);
  // Event 30 is then 24 hours old and lies before the restart, so the step sends the default "0".
  clock_.AdvanceWall(25h);
  RunSteps(1, nullptr);
  EXPECT_EQ(sink_.Values().back(), "5=0");
  EXPECT_TRUE(log_.Lines().back().starts_with("WARN MultiCheck-4 Skipped the events of event-log System since "))
      << log_.Lines().back();

  // A trial reads the place and leaves it as it was.
  ASSERT_TRUE(store.Flush().has_value());
  const std::string saved = store.filePath();
  auto before = common::ReadWholeFile(saved);
  ASSERT_TRUE(before.has_value());
  // Opened on the same directory but not writable: event 40 is measured as usual, and the file
  // must stay the same byte for byte.
  PositionStore trial(common::Directory::Open(dir.path(), "state directory").value(), false);
  services_.positions = &trial;
  Event(40, clock_.Wall() + 1s);
  RunSteps(1, nullptr);
  EXPECT_EQ(sink_.Values().back(), "5=1.00");
  EXPECT_EQ(common::ReadWholeFile(saved).value_or(""), *before);
}

TEST_F(EventlogTest, AStopDuringAReadSendsNothing) {
  common::SystemTime start = clock_.Wall();
  std::stop_source stop;
  for (uint64_t i = 0; i < 10; ++i) Event(i + 1, start + 1s);
  // The stop comes from inside the fetch, when the read has already begun. A partial count must
  // not be sent, and the handles must be closed on this way out too. RunSteps passes a token of
  // its own, so the worker is run by hand here.
  api_.onNext = [&] { stop.request_stop(); };
  MultiCheckWorker worker(multi_, log_, sink_, clock_);
  worker.schedule().Start();
  RunEventLog(stop.get_token(), worker, sources_);
  EXPECT_TRUE(sink_.Values().empty());
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_EQ(api_.openHandles(), 0u);
}

TEST_F(EventlogTest, AReaderThatCannotBeMadeEndsTheWorker) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has an Event Log";
#endif
  sources_.api = nullptr;  // the system's: not here
  RunSteps(3, nullptr);
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"ERROR MultiCheck-4 Failed init event log reader. failed to load "
                                                   "wevtapi.dll: the Windows Event Log is not available on this "
                                                   "system (members=5)"});
  // Three steps were asked for, but the worker returns before its first wait, so the error is
  // logged once and not at each step.
  EXPECT_EQ(clock_.waits(), 0);
}

}  // namespace
}  // namespace vostrel::check
