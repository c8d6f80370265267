#include "check/agent.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/os/process.h"

namespace vostrel::check {
namespace {

// The counters that agent checks report per step, as read at one moment.
struct Reading {
  int64_t dropped = 0;
  int64_t sendFailed = 0;
  int64_t skippedLines = 0;
  int64_t killed = 0;
  int64_t spoolDropped = 0;
  common::Result<common::ProcessUsage> usage;
  common::SteadyTime at{};
};

class AgentStepper final : public Stepper {
 public:
  explicit AgentStepper(MultiCheckWorker& worker) : worker_(worker), last_(read()) {}
  // At a stop (or a reload that replaces the check) what was counted since
  // the last step is sent too, while the queue still takes it: failures
  // after the last step are not left to the message log alone.
  ~AgentStepper() override { Measure(); }

  bool MeasuresAtStart() const override { return false; }

  StepProgress Step(std::stop_token) override {
    Measure();
    return StepProgress::kDone;
  }

 private:
  void Measure() {
    Reading now = read();
    const auto& usage = now.usage;
    if (!usage) worker_.Error("Failed read the agent's own memory and processor time. %s", usage.error());
    for (config::Check* c : worker_.multiCheck().SubChecks) {
      if (auto value = ValueOf(c->agentType, now)) worker_.SendValue(*c, static_cast<float>(*value));
    }
    last_ = std::move(now);
  }

  // Nothing when the type cannot be measured at this step.
  std::optional<double> ValueOf(config::AgentType type, const Reading& now) const {
    const common::AgentHealth* health = worker_.services().health;
    const auto& usage = now.usage;
    switch (type) {
      case config::AgentType::kDropped: return static_cast<double>(now.dropped - last_.dropped);
      case config::AgentType::kSendFailed: return static_cast<double>(now.sendFailed - last_.sendFailed);
      case config::AgentType::kSkippedLines: return static_cast<double>(now.skippedLines - last_.skippedLines);
      case config::AgentType::kKilled: return static_cast<double>(now.killed - last_.killed);
      case config::AgentType::kQueued: return static_cast<double>(worker_.queue().Waiting());
      case config::AgentType::kNoValue: return health ? static_cast<double>(health->checksWithoutValue.load()) : 0;
      case config::AgentType::kFailing: return health ? static_cast<double>(health->checksFailing.load()) : 0;
      case config::AgentType::kSpooled: return health ? static_cast<double>(health->spooled.load()) : 0;
      case config::AgentType::kSpoolDropped: return static_cast<double>(now.spoolDropped - last_.spoolDropped);
      case config::AgentType::kLastSent: {
        if (!health) return std::nullopt;
        common::SteadyTime sent{common::SteadyTime::duration(health->lastSent.load())};
        // A delivery since `now` was read is no time ago, not a negative one.
        return std::max(0.0, std::chrono::duration<double>(now.at - sent).count());
      }
      case config::AgentType::kRss:
        if (!usage) return std::nullopt;
        return static_cast<double>(usage->residentKiB);
      case config::AgentType::kCpu: {
        auto wall = std::chrono::duration<double>(now.at - last_.at).count();
        if (!usage || !last_.usage || wall <= 0) return std::nullopt;
        return 100 * std::chrono::duration<double>(usage->cpu - last_.usage->cpu).count() / wall;
      }
    }
    return std::nullopt;
  }

  Reading read() {
    Reading r;
    if (const common::AgentHealth* health = worker_.services().health) {
      r.dropped = health->dropped;
      r.sendFailed = health->sendFailed;
      r.skippedLines = health->skippedLines;
      r.killed = health->killed;
      r.spoolDropped = health->spoolDropped;
    }
    r.usage = common::CurrentUsage();
    r.at = worker_.clock().Steady();
    return r;
  }

  MultiCheckWorker& worker_;
  Reading last_;
};

}  // namespace

std::unique_ptr<Stepper> MakeAgentStepper(MultiCheckWorker& worker) { return std::make_unique<AgentStepper>(worker); }

void RunAgent(std::stop_token stop, MultiCheckWorker& worker) {
  AgentStepper stepper(worker);
  RunSteps(stop, worker, stepper);
}

}  // namespace vostrel::check
