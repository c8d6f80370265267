#include "check/agent.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "common/os/process.h"

namespace vostrel::check {
namespace {

// The counters that agent checks report per step, as read at one moment.
struct Reading {
  int64_t dropped = 0;
  int64_t sendFailed = 0;
  int64_t skippedLines = 0;
  int64_t killed = 0;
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
    const common::AgentHealth* health = worker_.services().health;
    for (config::Check* c : worker_.multiCheck().SubChecks) {
      const std::string type = c->TypeValue();
      double value;
      if (type == "agent_dropped") {
        value = static_cast<double>(now.dropped - last_.dropped);
      } else if (type == "agent_sendfailed") {
        value = static_cast<double>(now.sendFailed - last_.sendFailed);
      } else if (type == "agent_skippedlines") {
        value = static_cast<double>(now.skippedLines - last_.skippedLines);
      } else if (type == "agent_killed") {
        value = static_cast<double>(now.killed - last_.killed);
      } else if (type == "agent_queued") {
        value = static_cast<double>(worker_.queue().Waiting());
      } else if (type == "agent_novalue") {
        value = health ? static_cast<double>(health->checksWithoutValue.load()) : 0;
      } else if (type == "agent_lastsent") {
        if (!health) continue;
        common::SteadyTime sent{common::SteadyTime::duration(health->lastSent.load())};
        // A delivery since `now` was read is no time ago, not a negative one.
        value = std::max(0.0, std::chrono::duration<double>(now.at - sent).count());
      } else if (type == "agent_rss") {
        if (!usage) continue;
        value = static_cast<double>(usage->residentKiB);
      } else if (type == "agent_cpu") {
        auto wall = std::chrono::duration<double>(now.at - last_.at).count();
        if (!usage || !last_.usage || wall <= 0) continue;
        value = 100 * std::chrono::duration<double>(usage->cpu - last_.usage->cpu).count() / wall;
      } else {
        continue;  // validation lets no other type through
      }
      worker_.SendValue(*c, static_cast<float>(value));
    }
    last_ = std::move(now);
  }

  Reading read() {
    Reading r;
    if (const common::AgentHealth* health = worker_.services().health) {
      r.dropped = health->dropped;
      r.sendFailed = health->sendFailed;
      r.skippedLines = health->skippedLines;
      r.killed = health->killed;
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
