// Agent checks: the agent's own health as ordinary values, one per type and
// step: what was dropped, failed or skipped during the step, how long the
// queue is, how long ago a result was delivered, and the memory and
// processor time the agent uses.
#pragma once

#include <memory>
#include <stop_token>

#include "check/worker.h"

namespace vostrel::check {

// Measures one step after the start, so that every count covers a whole
// step, then at every step. Reading the agent's own counters never blocks.
std::unique_ptr<Stepper> MakeAgentStepper(MultiCheckWorker& worker);
void RunAgent(std::stop_token stop, MultiCheckWorker& worker);

}  // namespace vostrel::check
