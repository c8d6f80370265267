#include "check/agent.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/resource.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "check/command.h"
#include "check/logfile.h"
#include "logger/logger.h"
#include "sender/http.h"
#include "sender/queue.h"
#include "support/fake_clock.h"
#include "support/https_server.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"
#include "support/tempdir.h"

namespace vostrel::check {
namespace {

using namespace std::chrono_literals;

// Records the agent's values, and tells the length of a real queue.
class QueueWatch : public testing::RecordingSink {
 public:
  int64_t Waiting() const override { return queue ? queue->Waiting() : 0; }
  const sender::Queue* queue = nullptr;
};

// A sender whose deliveries wait until the test lets them go.
class HeldSender : public sender::Sender {
 public:
  void Close() override {}
  std::string_view Name() const override { return "HELD"; }
  bool Send(const sender::Measurement&) override {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    ++sent_;
    changed_.notify_all();
    return true;
  }
  void WaitEntered(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = true;
  int entered_ = 0;
  int sent_ = 0;
};

// A multi-check with one member of every type of the group, read by hand.
class AgentTest : public ::testing::Test {
 protected:
  AgentTest() {
    queueLog_ = std::move(*logger::Logger::New(logDir_.path(), true, 30, clock_));
    health_.lastSent = clock_.Steady().time_since_epoch().count();
    const char* types[] = {"agent_dropped", "agent_sendfailed", "agent_queued", "agent_lastsent", "agent_novalue",
                           "agent_failing", "agent_killed",     "agent_rss",    "agent_cpu",      "agent_skippedlines"};
    checks_.resize(std::size(types));
    for (size_t i = 0; i < checks_.size(); ++i) {
      checks_[i].Parnum = static_cast<int64_t>(i + 1);
      checks_[i].Group = "agent";
      checks_[i].kind = vostrel::config::CheckGroup::kAgent;
      checks_[i].Type = types[i];
      checks_[i].agentType = *vostrel::config::AgentTypeNamed(types[i]);
      checks_[i].Parname = types[i];
    }
    multi_.Ident = "MultiCheck-1";
    multi_.Group = "agent";
    multi_.kind = vostrel::config::CheckGroup::kAgent;
    multi_.Step = 60;
    for (auto& c : checks_) multi_.Add(c);
    worker_ = std::make_unique<MultiCheckWorker>(multi_, log_, sink_, clock_, Schedule{}, Services{&health_, nullptr});
    stepper_ = MakeAgentStepper(*worker_);
  }

  // One step a minute after the last: each type's value.
  std::map<std::string, double> Step() {
    clock_.Advance(60s);
    size_t before = sink_.Results().size();
    stepper_->Step({});
    std::map<std::string, double> values;
    auto results = sink_.Results();
    for (size_t i = before; i < results.size(); ++i) values[results[i].parname] = std::stod(results[i].value);
    return values;
  }

  // A check worker of another kind, counting into the same health.
  MultiCheckWorker Worker(config::MultiCheck& m) {
    return MultiCheckWorker(m, log_, other_, clock_, Schedule{}, Services{&health_, nullptr});
  }

  testing::TempDir logDir_;
  std::unique_ptr<logger::Logger> queueLog_;  // the queue's own messages
  common::AgentHealth health_;
  testing::FakeClock clock_;
  // The queue's delivery threads wait on a clock of their own: its time moves
  // only when a test moves it, so no drain limit passes while they deliver.
  testing::ManualClock queueClock_;
  std::vector<config::Check> checks_;
  config::MultiCheck multi_;
  testing::RecordingLogger log_;
  QueueWatch sink_;
  testing::RecordingSink other_;
  std::unique_ptr<MultiCheckWorker> worker_;
  std::unique_ptr<Stepper> stepper_;
};

TEST_F(AgentTest, TheEndOfTheCheckSendsWhatWasCountedSinceItsLastStep) {
  health_.sendFailed += 4;
  EXPECT_EQ(Step()["agent_sendfailed"], 4);
  health_.sendFailed += 3;  // after the last step, before the stop
  health_.skippedLines += 2;
  size_t before = sink_.Results().size();
  clock_.Advance(20s);
  stepper_.reset();
  std::map<std::string, double> last;
  auto results = sink_.Results();
  for (size_t i = before; i < results.size(); ++i) last[results[i].parname] = std::stod(results[i].value);
  EXPECT_EQ(last["agent_sendfailed"], 3);
  EXPECT_EQ(last["agent_skippedlines"], 2);
  EXPECT_EQ(last["agent_dropped"], 0);
}

TEST_F(AgentTest, AFullQueueCountsItsDropsAndItsLength) {
  auto held = std::make_shared<HeldSender>();
  sender::QueueOptions options;
  options.health = &health_;
  sender::Queue queue(*queueLog_, 2, {held}, queueClock_, options);
  sink_.queue = &queue;
  queue.PutString("o", 1, "1", "p", "u");
  held->WaitEntered(1);  // one in delivery, two waiting, three dropped
  for (int i = 0; i < 5; ++i) queue.PutString("o", 1, "1", "p", "u");
  auto values = Step();
  EXPECT_EQ(values["agent_dropped"], 3);
  EXPECT_EQ(values["agent_queued"], 2);
  EXPECT_EQ(values["agent_sendfailed"], 0);

  held->Release();
  queue.Close();  // delivers the rest
  values = Step();
  EXPECT_EQ(values["agent_dropped"], 0);  // during this step only
  EXPECT_EQ(values["agent_queued"], 0);
  stepper_.reset();  // its last values while the queue is there
}

TEST_F(AgentTest, AnUnreachableRecipientCountsFailuresAndTheTimeSinceTheLastDelivery) {
  sender::QueueOptions options;
  options.health = &health_;
  uint16_t closed;
  {
    testing::HttpsServer probe(testing::Pki().serverCert, testing::Pki().serverKey);
    closed = probe.port();
  }  // nothing listens there now: connections are refused
  sender::HTTPConfig cfg;
  cfg.method = sender::HTTPMethod::kPost;
  cfg.host = "127.0.0.1";
  cfg.port = closed;
  cfg.caFile = testing::Pki().caFile;
  {
    sender::Queue queue(*queueLog_, 100, {std::make_shared<sender::HTTP>(cfg, log_, queueClock_)}, queueClock_,
                        options);
    for (int i = 0; i < 4; ++i) queue.PutString("o", 1, "1", "p", "u");
    queue.Close();
  }
  auto values = Step();
  EXPECT_EQ(values["agent_sendfailed"], 4);
  EXPECT_EQ(values["agent_lastsent"], 60);  // nothing delivered since the start
  values = Step();
  EXPECT_EQ(values["agent_sendfailed"], 0);
  EXPECT_EQ(values["agent_lastsent"], 120);

  testing::HttpsServer server(testing::Pki().serverCert, testing::Pki().serverKey);
  cfg.port = server.port();
  queueClock_.Advance(clock_.Steady() - queueClock_.Steady());  // delivered at the agent's time
  {
    sender::Queue queue(*queueLog_, 100, {std::make_shared<sender::HTTP>(cfg, log_, queueClock_)}, queueClock_,
                        options);
    queue.PutString("o", 1, "1", "p", "u");
    queue.Close();
  }
  ASSERT_EQ(server.Requests().size(), 1u);
  values = Step();
  EXPECT_EQ(values["agent_lastsent"], 60);  // back to at most a step
  EXPECT_EQ(values["agent_sendfailed"], 0);
}

config::MultiCheck CommandCheck(config::Check& c, const std::string& command, int64_t timeout) {
  c.Parnum = 50;
  c.Group = "command";
  c.kind = vostrel::config::CheckGroup::kCommand;
  c.Type = "finde_digit";
  c.reading = vostrel::config::Reading::kReadNumbers;
  c.DefaultValue = "-";
  config::Rule digits;
  digits.pattern = std::make_shared<RE2>(R"((\d+))");
  digits.isRegexp = true;
  c.Rules = {digits};
  config::MultiCheck m;
  m.Ident = "MultiCheck-2";
  m.Group = "command";
  m.kind = vostrel::config::CheckGroup::kCommand;
  m.Step = 60;
  m.Execute = command;
  m.Timeout = timeout;
  m.Add(c);
  return m;
}

// A log-file check of a file that is not there.
config::MultiCheck MissingLogFile(config::Check& c) {
  c.Parnum = 60;
  c.DefaultValue = "0";
  config::MultiCheck m;
  m.Ident = "MultiCheck-3";
  m.Group = "logfile";
  m.kind = vostrel::config::CheckGroup::kLogFile;
  m.Path = "/nonexistent/vostrel.log";
  m.Add(c);
  return m;
}

TEST_F(AgentTest, ChecksWithoutAValueAreCountedUntilTheyGiveOne) {
  config::Check failing, fine;
  config::MultiCheck a = CommandCheck(failing, "/nonexistent/vostrel-command", 5);
  config::MultiCheck b = CommandCheck(fine, "echo 7", 5);
  {
    MultiCheckWorker x = Worker(a), y = Worker(b);
    MeasureCommand({}, x);
    x.StepEnds();
    MeasureCommand({}, y);
    y.StepEnds();
    EXPECT_EQ(Step()["agent_novalue"], 1);  // the failing command's "-"

    // A log file that is not there: nothing is sent at all.
    config::Check logged;
    config::MultiCheck l = MissingLogFile(logged);
    MultiCheckWorker z = Worker(l);
    auto stepper = MakeLogFileStepper(z);
    stepper->Step({});
    z.StepEnds();
    EXPECT_EQ(Step()["agent_novalue"], 2);

    a.Execute = "echo 3";
    MeasureCommand({}, x);
    x.StepEnds();
    EXPECT_EQ(Step()["agent_novalue"], 1);
  }
  // Stopped workers count no more.
  EXPECT_EQ(Step()["agent_novalue"], 0);
}

TEST_F(AgentTest, ACommandKilledAtItsLimitIsCounted) {
  config::Check slow;
  config::MultiCheck m = CommandCheck(slow, "sleep 30", 1);
  MultiCheckWorker w = Worker(m);
  // The agent's clock runs on while the silent command sleeps.
  clock_.AdvanceWithEachLook(std::chrono::seconds(1));
  MeasureCommand({}, w);
  clock_.AdvanceWithEachLook({});
  auto values = Step();
  EXPECT_EQ(values["agent_killed"], 1);
  EXPECT_EQ(Step()["agent_killed"], 0);
}

// A check that cannot measure is counted whatever it sent (a finde_string
// check sends its default 0, which looks like "nothing found"), until a
// step measures again.
TEST_F(AgentTest, ChecksThatCouldNotMeasureAreCountedAsFailing) {
  struct Case {
    const char* name;
    std::string command;
    int64_t timeout;
  };
  const Case cases[] = {
      {"cannot start", "/nonexistent/vostrel-command", 5},
      {"killed at its limit", "sleep 30", 1},
      {"ended by a signal", "sh -c 'kill -KILL $$'", 5},
  };
  for (const Case& c : cases) {
    config::Check check, other;
    config::MultiCheck m = CommandCheck(check, c.command, c.timeout);
    check.Type = "finde_string";
    check.reading = vostrel::config::Reading::kCountLines;
    check.DefaultValue = "0";
    config::MultiCheck fine = CommandCheck(other, "sh -c 'exit 3'", 5);  // an exit code is a measurement
    {
      MultiCheckWorker w = Worker(m), v = Worker(fine);
      clock_.AdvanceWithEachLook(std::chrono::seconds(1));
      MeasureCommand({}, w);
      clock_.AdvanceWithEachLook({});
      w.StepEnds();
      MeasureCommand({}, v);
      v.StepEnds();
      auto values = Step();
      EXPECT_EQ(values["agent_failing"], 1) << c.name;
      EXPECT_EQ(values["agent_novalue"], 1) << c.name;  // only the other one's "-"
      m.Execute = "echo 3";
      MeasureCommand({}, w);
      w.StepEnds();
      EXPECT_EQ(Step()["agent_failing"], 0) << c.name;
      m.Execute = c.command;
      clock_.AdvanceWithEachLook(std::chrono::seconds(1));
      MeasureCommand({}, w);
      clock_.AdvanceWithEachLook({});
      w.StepEnds();
      EXPECT_EQ(Step()["agent_failing"], 1) << c.name;
    }
    EXPECT_EQ(Step()["agent_failing"], 0) << c.name << ": stopped workers count no more";
  }

  // A log file that is missing, also at the step that finds where it starts.
  config::Check logged;
  config::MultiCheck l = MissingLogFile(logged);
  MultiCheckWorker z = Worker(l);
  auto stepper = MakeLogFileStepper(z);
  stepper->Step({});
  z.StepEnds();
  EXPECT_EQ(Step()["agent_failing"], 1);
}

TEST_F(AgentTest, ALineTooLongToKeepIsCounted) {
  testing::TempDir tmp;
  std::string path = tmp.Join("app.log");
  tmp.Write("app.log", "");
  config::Check c;
  c.Parnum = 70;
  c.Type = "finde_string";
  c.reading = vostrel::config::Reading::kCountLines;
  c.DefaultValue = "0";
  config::Rule any;
  any.pattern = std::make_shared<RE2>("(.+)");
  any.isRegexp = true;
  c.Rules = {any};
  config::MultiCheck m;
  m.Ident = "MultiCheck-4";
  m.Group = "logfile";
  m.kind = vostrel::config::CheckGroup::kLogFile;
  m.Path = path;
  m.Add(c);
  MultiCheckWorker w = Worker(m);
  LogFileFollower file(w);
  file.Measure();
  {
    std::ofstream out(path, std::ios::app);
    out << std::string(2 << 20, 'x') << "\nshort\n";
  }
  while (file.Measure() == LogFileFollower::Measured::kMore) {
  }
  EXPECT_EQ(Step()["agent_skippedlines"], 1);
  EXPECT_EQ(other_.Values().back(), "70=1.00");  // the short line
  EXPECT_EQ(Step()["agent_skippedlines"], 0);
}

double VmRSS() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  }
  return -1;
}

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST_F(AgentTest, MemoryAndProcessorTimeAreTheProcesssOwn) {
  // A fresh start of the step, then work of a known processor time.
  stepper_ = MakeAgentStepper(*worker_);
  double before = CpuSeconds();
  volatile uint64_t x = 0;
  while (CpuSeconds() - before < 0.3) {
    for (int i = 0; i < 100000; ++i) x = x + static_cast<uint64_t>(i);
  }
  auto values = Step();
  double used = CpuSeconds() - before;
  // Over the fake clock's minute: per cent of one core.
  EXPECT_GE(values["agent_cpu"], 100 * 0.3 / 60 * 0.9);
  EXPECT_LE(values["agent_cpu"], 100 * used / 60 * 1.1 + 0.01);
  double rss = VmRSS();
  EXPECT_NEAR(values["agent_rss"], rss, rss * 0.1);
}

}  // namespace
}  // namespace vostrel::check
