#include "sender/spool_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "support/recording_logger.h"
#include "support/tempdir.h"

namespace vostrel::sender {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kEpoch = 1'765'000'000;  // wall time at the start, Unix seconds

// A clock for a delivery run on the test's thread that jumps from event to
// event: a wait ends at its deadline unless an event comes first (a value
// measured, the stop), which runs and ends the wait when it woke the
// delivery.
class SimulatedClock : public common::Clock {
 public:
  common::SystemTime Wall() override {
    return common::SystemTime{} + std::chrono::seconds(kEpoch) +
           std::chrono::duration_cast<common::SystemTime::duration>(steady_ - common::SteadyTime{});
  }
  common::SteadyTime Steady() override { return steady_; }
  bool WaitUntil(std::stop_token stop, common::SteadyTime deadline) override {
    while (!events_.empty() && events_.begin()->first <= deadline) {
      auto event = events_.begin();
      steady_ = std::max(steady_, event->first);
      auto run = std::move(event->second);
      events_.erase(event);
      run();
      if (stop.stop_requested()) return false;
    }
    if (stop.stop_requested()) return false;
    steady_ = std::max(steady_, deadline);
    return true;
  }
  std::chrono::milliseconds LongestOutsideWait() override { return 5ms; }

  void At(std::chrono::nanoseconds since, std::function<void()> run) {
    events_.emplace(common::SteadyTime{} + since, std::move(run));
  }
  double Seconds() const { return std::chrono::duration<double>(steady_ - common::SteadyTime{}).count(); }

 private:
  common::SteadyTime steady_{};
  std::multimap<common::SteadyTime, std::function<void()>> events_;
};

Attempt Down() { return Attempt{Outcome::kFailed, false, std::nullopt, ""}; }
Attempt Delivered() { return Attempt{Outcome::kDelivered, false, std::nullopt, "200 OK"}; }

// A recipient that answers as the test says, and keeps what it took.
class Recipient : public RetryingSender {
 public:
  Recipient(SimulatedClock& clock, bool batches) : clock_(clock), batches_(batches) {}
  Attempt Offer(std::span<const Measurement> values) override {
    Attempt attempt = answer ? answer(values, clock_.Seconds()) : Delivered();
    requests.push_back({clock_.Seconds(), std::vector(values.begin(), values.end()), attempt.outcome});
    if (attempt.outcome == Outcome::kDelivered) {
      for (const Measurement& v : values) taken.push_back({clock_.Seconds(), v});
    }
    return attempt;
  }
  bool TakesBatches() const override { return batches_; }

  struct Request {
    double at;
    std::vector<Measurement> values;
    Outcome outcome;
  };
  struct Taken {
    double at;
    Measurement value;
  };
  std::function<Attempt(std::span<const Measurement>, double)> answer;
  std::vector<Request> requests;
  std::vector<Taken> taken;

 private:
  SimulatedClock& clock_;
  bool batches_;
};

// Two checks measure every 10 s for `seconds`; the delivery runs until the
// queue closes after the last one.
struct Simulation {
  explicit Simulation(bool batches = false, size_t capacity = 4096) : recipient(clock, batches), queue(capacity) {}

  void Measure(int64_t seconds, int64_t fromSecond = 0) {
    for (int64_t t = fromSecond; t < fromSecond + seconds; t += 10) {
      clock.At(std::chrono::seconds(t), [this, t] {
        for (int64_t parnum : {1, 2}) {
          Measurement m{"srv01-abcdefghi", parnum, std::to_string(t), "", "", kEpoch + t};
          if (delivery->Admit(m)) ++measured;
        }
      });
    }
    clock.At(std::chrono::seconds(fromSecond + seconds), [this] {
      queue.Close();
      if (delivery) delivery->Notify();
    });
  }
  std::unique_ptr<Spool> OpenSpool(SpoolLimits limits = {}) {
    auto dir = common::Directory::Open(tmp.path(), "spool directory");
    auto opened = Spool::Open(std::move(*dir), limits);
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }
  void Run(Spool& spool, SpoolPolicy policy) {
    policy.seed = 7;
    delivery = std::make_unique<SpoolDelivery>(spool, recipient, "HTTP-POST", queue, clock, log, policy, &health);
    delivery->Run({});
    delivery->ReportKept();
  }
  // Each value taken, by (parnum, Time): how many times.
  std::map<std::pair<int64_t, int64_t>, int> TakenCount() const {
    std::map<std::pair<int64_t, int64_t>, int> n;
    for (const auto& t : recipient.taken) ++n[{t.value.parnum, t.value.time}];
    return n;
  }

  testing::TempDir tmp;
  SimulatedClock clock;
  Recipient recipient;
  common::BoundedQueue<Measurement> queue;
  testing::RecordingLogger log;
  common::AgentHealth health;
  std::unique_ptr<SpoolDelivery> delivery;
  int64_t measured = 0;
};

TEST(SpoolDelivery, ALongOutageLosesNothingAndTheBacklogDrainsBehindNewValuesAtItsRate) {
  Simulation sim;
  // Down from the 10th minute for an hour, of two hours.
  sim.recipient.answer = [](std::span<const Measurement>, double at) {
    return at >= 600 && at < 4200 ? Down() : Delivered();
  };
  sim.Measure(7200);
  auto spool = sim.OpenSpool();
  SpoolPolicy policy;
  policy.replayRate = 2;
  sim.Run(*spool, policy);

  // Every value once, with the time it was measured.
  auto taken = sim.TakenCount();
  EXPECT_EQ(static_cast<int64_t>(taken.size()), sim.measured);
  for (const auto& [key, n] : taken) EXPECT_EQ(n, 1) << key.first << " " << key.second;
  for (const auto& t : sim.recipient.taken) EXPECT_EQ(t.value.value, std::to_string(t.value.time - kEpoch));
  EXPECT_EQ(spool->waiting(), 0);
  EXPECT_EQ(sim.health.spooled.load(), 0);

  double lastBacklog = -1;
  int64_t lastBacklogTime = 0;
  double lastFailure = -1;
  for (const auto& r : sim.recipient.requests) {
    const double measuredAt = static_cast<double>(r.values[0].time - kEpoch);
    if (r.outcome == Outcome::kFailed) {
      // Tried again within a minute, never in a storm.
      if (lastFailure >= 0) {
        EXPECT_LE(r.at - lastFailure, 60.0 + 1e-9);
        EXPECT_GE(r.at - lastFailure, 0.5);
      }
      lastFailure = r.at;
      continue;
    }
    if (measuredAt == r.at) continue;  // a new value, sent as it came
    if (r.at >= 4200) {
      // The backlog: in the order measured, at most 2 requests a second.
      EXPECT_GE(r.values[0].time, lastBacklogTime);
      lastBacklogTime = r.values[0].time;
      if (lastBacklog >= 0) {
        EXPECT_GE(r.at - lastBacklog, 0.5 - 1e-9);
      }
      lastBacklog = r.at;
    }
  }
  // New values while the backlog drains arrive as they come.
  for (const auto& t : sim.recipient.taken) {
    const double measuredAt = static_cast<double>(t.value.time - kEpoch);
    if (measuredAt >= 4300) {
      EXPECT_EQ(t.at, measuredAt);
    }
  }
  EXPECT_GT(lastBacklog, 4200);  // there was a backlog, and it was sent after the outage
}

TEST(SpoolDelivery, ARefusedValueIsDroppedAndCountedWhileTheRestFlows) {
  for (bool batches : {false, true}) {
    SCOPED_TRACE(batches ? "batches of 5" : "one value a request");
    Simulation sim(batches);
    // Down for a while so that a backlog forms; check 2's values are refused.
    sim.recipient.answer = [](std::span<const Measurement> values, double at) {
      if (at >= 100 && at < 400) return Down();
      for (const Measurement& v : values) {
        if (v.parnum == 2) return Attempt{Outcome::kRefused, false, std::nullopt, "400 Bad Request"};
      }
      return Delivered();
    };
    sim.Measure(1000);
    auto spool = sim.OpenSpool();
    SpoolPolicy policy;
    policy.batch = 5;
    sim.Run(*spool, policy);
    auto taken = sim.TakenCount();
    EXPECT_EQ(static_cast<int64_t>(taken.size()), sim.measured / 2);
    for (const auto& [key, n] : taken) {
      EXPECT_EQ(key.first, 1);
      EXPECT_EQ(n, 1);
    }
    EXPECT_EQ(spool->drops().refused, sim.measured / 2);
    EXPECT_EQ(sim.health.spoolDropped.load(), sim.measured / 2);
    EXPECT_EQ(spool->waiting(), 0);
    auto lines = sim.log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("ERROR Queue HTTP-POST Recipient refused 1 results with status 400 Bad Request."))
        << lines[0];
  }
}

TEST(SpoolDelivery, RetryAfterIsHonoured) {
  Simulation sim;
  sim.recipient.answer = [](std::span<const Measurement>, double at) {
    if (at >= 50 && at < 100) return Attempt{Outcome::kFailed, true, 300s, "503 Service Unavailable"};
    return Delivered();
  };
  sim.Measure(1000);
  auto spool = sim.OpenSpool();
  sim.Run(*spool, SpoolPolicy{});
  std::vector<double> tries;
  for (const auto& r : sim.recipient.requests) {
    if (r.at >= 50 && r.at < 400) tries.push_back(r.at);
  }
  // The failed try at 50, then nothing for the 300 s asked for.
  ASSERT_GE(tries.size(), 2u);
  EXPECT_EQ(tries[0], 50);
  EXPECT_GE(tries[1], 350);
  EXPECT_EQ(static_cast<int64_t>(sim.TakenCount().size()), sim.measured);
}

TEST(SpoolDelivery, WhatIsKeptAtAStopArrivesAfterTheRestartInOrder) {
  Simulation first;
  first.recipient.answer = [](std::span<const Measurement>, double at) { return at >= 200 ? Down() : Delivered(); };
  first.Measure(600);
  {
    auto spool = first.OpenSpool();
    first.Run(*spool, SpoolPolicy{});
    // What the stop found still queued is kept as well.
    std::deque<Measurement> left = {Measurement{"srv01-abcdefghi", 9, "x", "", "", kEpoch + 600}};
    first.delivery->Keep(std::move(left));
    const int64_t kept = first.measured - static_cast<int64_t>(first.recipient.taken.size()) + 1;
    EXPECT_EQ(spool->waiting(), kept);
    first.delivery->ReportKept();
    EXPECT_EQ(first.log.Lines().back(),
              "INFO Queue HTTP-POST " + std::to_string(kept) + " results are kept in the spool for the next start.");
  }

  Simulation second;
  std::filesystem::remove_all(second.tmp.path());
  std::filesystem::copy(first.tmp.path(), second.tmp.path());
  second.Measure(100, 1000);
  auto spool = second.OpenSpool();
  second.Run(*spool, SpoolPolicy{});
  std::vector<int64_t> backlog;
  for (const auto& t : second.recipient.taken) {
    if (t.value.time < kEpoch + 1000) backlog.push_back(t.value.time);
  }
  EXPECT_EQ(static_cast<int64_t>(first.recipient.taken.size() + second.recipient.taken.size()),
            first.measured + 1 + second.measured);
  EXPECT_TRUE(std::is_sorted(backlog.begin(), backlog.end()));
  EXPECT_EQ(spool->waiting(), 0);
}

TEST(SpoolDelivery, AFullSpoolDropsTheOldestAndCountsThem) {
  Simulation sim;
  sim.recipient.answer = [](std::span<const Measurement>, double at) { return at < 50000 ? Down() : Delivered(); };
  sim.Measure(100000);  // 20000 values, 1.2 MiB of records
  SpoolLimits limits;
  limits.maxBytes = 512 << 10;
  auto spool = sim.OpenSpool(limits);
  sim.Run(*spool, SpoolPolicy{});
  const int64_t dropped = spool->drops().full;
  EXPECT_GT(dropped, 0);
  // Each value arrived or is counted: none twice, none unaccounted.
  EXPECT_EQ(static_cast<int64_t>(sim.recipient.taken.size()) + dropped, sim.measured);
  for (const auto& [key, n] : sim.TakenCount()) EXPECT_EQ(n, 1);
  EXPECT_EQ(sim.health.spoolDropped.load(), dropped);
}

// A burst larger than the queue is not lost: what the queue could not take
// is on disk already and follows as a backlog, and nothing counts as
// dropped.
TEST(SpoolDelivery, WhatAFullQueueCannotTakeFollowsFromTheSpool) {
  Simulation sim(false, 3);
  sim.clock.At(10s, [&sim] {
    for (int64_t parnum = 1; parnum <= 20; ++parnum) {
      EXPECT_TRUE(sim.delivery->Admit(Measurement{"srv01-abcdefghi", parnum, "1", "", "", kEpoch + 10}));
    }
  });
  sim.clock.At(100s, [&sim] {
    sim.queue.Close();
    sim.delivery->Notify();
  });
  auto spool = sim.OpenSpool();
  sim.Run(*spool, SpoolPolicy{});
  ASSERT_EQ(sim.recipient.taken.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(sim.recipient.taken[i].value.parnum, static_cast<int64_t>(i) + 1);
    // The three the queue held at once, the rest after the replay delay.
    if (i < 3) {
      EXPECT_EQ(sim.recipient.taken[i].at, 10);
    }
  }
  EXPECT_EQ(sim.health.dropped.load(), 0);
  EXPECT_EQ(spool->waiting(), 0);
  EXPECT_EQ(spool->drops().Total(), 0);
}

// An outage answered by 503 does not slow the drain by its length: the rate
// is halved when the recipient asks while it drains, and comes back.
TEST(SpoolDelivery, TheBacklogComesBackToItsRateAfterAnOutageOf503Answers) {
  Simulation sim;
  bool asked = false;  // one 503 during the drain
  sim.recipient.answer = [&asked](std::span<const Measurement> values, double at) {
    if (at >= 100 && at < 1900) return Attempt{Outcome::kFailed, true, std::nullopt, "503 Service Unavailable"};
    if (at >= 1900 && !asked && values[0].time < kEpoch + 1800) {
      asked = true;
      return Attempt{Outcome::kFailed, true, std::nullopt, "503 Service Unavailable"};
    }
    return Delivered();
  };
  sim.Measure(2400);
  auto spool = sim.OpenSpool();
  SpoolPolicy policy;
  policy.replayRate = 10;
  sim.Run(*spool, policy);
  EXPECT_EQ(static_cast<int64_t>(sim.TakenCount().size()), sim.measured);
  std::vector<double> backlog;
  for (const auto& r : sim.recipient.requests) {
    if (r.outcome == Outcome::kDelivered && r.at >= 1900 && r.values[0].time < kEpoch + 1800) backlog.push_back(r.at);
  }
  ASSERT_GT(backlog.size(), 300u);  // 360 values measured in the outage
  // Within a few requests of the 503 the gaps are a tenth of a second again.
  int slow = 0;
  for (size_t i = 1; i < backlog.size(); ++i) slow += backlog[i] - backlog[i - 1] > 0.1 + 1e-6 ? 1 : 0;
  EXPECT_TRUE(asked);
  EXPECT_LE(slow, 6);
  EXPECT_GE(slow, 1);  // and the 503 did slow it
}

}  // namespace
}  // namespace vostrel::sender
