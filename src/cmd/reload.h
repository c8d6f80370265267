// Reloading the configuration of a running agent (SIGHUP).
#pragma once

#include <memory>
#include <string>

#include "cmd/logs.h"
#include "cmd/run.h"
#include "cmd/switches.h"
#include "cmd/workers.h"
#include "common/health.h"
#include "config/model.h"
#include "sender/queue.h"

namespace vostrel::cmd {

// What the running agent holds between its start and its stop; a reload
// replaces parts of it.
struct Running {
  std::string configPath;
  bool daemon = false;
  common::Clock& clock;
  RunOptions options;
  Logs logs;
  std::shared_ptr<config::Agent> agent;
  std::unique_ptr<sender::Queue> queue;
  // What the agent counts about itself, kept across reloads.
  common::AgentHealth* health = nullptr;
};

// The queue with the one sender that `agent` asks for, writing to `log` and
// counting into `health`. Throws std::system_error when its thread cannot
// start.
std::unique_ptr<sender::Queue> NewQueue(const config::Agent& agent, logger::Logger& log, common::Clock& clock,
                                        const RunOptions& options, common::AgentHealth* health);

// Reads and validates the configuration again from the same path. When that
// fails, or the new logs cannot be opened, the error is written and nothing
// changes. Otherwise the new settings take effect: a changed log directory
// or sender gets new logs or a new queue (results still waiting in the old
// queue move to the new one: none lost, none sent twice), the workers of
// removed or changed multi-checks stop and the new ones start, unchanged ones
// run on. One line says what changed. False when a worker could not start:
// the run must end.
bool Reload(Running& running, LogSwitch& logSwitch, SinkSwitch& sinkSwitch, Workers& workers);

}  // namespace vostrel::cmd
