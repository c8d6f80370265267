// The running agent between its start and its stop: its logs, its reading
// positions, the result queue with the sender behind it, and the check
// workers. The run sequence makes one, starts it, reloads it on request and
// stops it; everything is called from that one thread.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "check/positions.h"
#include "cmd/logs.h"
#include "cmd/manager_notice.h"
#include "cmd/positions.h"
#include "cmd/run_options.h"
#include "cmd/switches.h"
#include "cmd/workers.h"
#include "common/health.h"
#include "common/os/clock.h"
#include "config/model.h"
#include "sender/queue.h"

namespace vostrel::cmd {

class Runtime {
 public:
  // Takes over the opened logs and positions of the validated and grouped
  // `agent`, read from `configPath`; starts nothing yet.
  Runtime(std::string configPath, bool daemon, common::Clock& clock, const RunOptions& options, Logs logs,
          std::shared_ptr<config::Agent> agent, std::unique_ptr<check::PositionStore> positions);
  // Stops what still runs; the message log is closed last.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the delivery, then every check, and tells the service manager it
  // is ready. False when a thread could not be started (said in the message
  // log): the run must end, with Stop.
  bool Start(std::stop_token stop);

  // Reads and validates the configuration again from the same path. When
  // that fails, or the new logs cannot be opened, the error is written and
  // nothing changes. Otherwise the new settings take effect: a changed log
  // directory or sender gets new logs or a new queue (results still waiting
  // in the old queue move to the new one: none lost, none sent twice), the
  // workers of removed or changed multi-checks stop and the new ones start,
  // unchanged ones run on. One line says what changed. False when a worker
  // could not start: the run must end. The service manager is told
  // "RELOADING=1" (with the monotonic time) first and "READY=1" with a
  // "STATUS=" of the outcome after.
  bool Reload();

  // Stops every worker before the queue closes (so that no worker hands a
  // result to a closed queue), writes the positions a last time and closes
  // the queue. A second call does nothing.
  void Stop();

  logger::Logger& log() { return *logs_.log; }

 private:
  struct ReloadOutcome {
    bool goOn = true;    // false: the run must end
    std::string status;  // the outcome in one line, for the service manager
  };
  ReloadOutcome LoadAgain();

  // The new queue, and the new logs when there are any, take over from the
  // current ones.
  bool SwitchDelivery(const config::Agent& agent, std::optional<Logs> logs, bool sameDirectory);

  const std::string configPath_;
  const bool daemon_;
  common::Clock& clock_;
  const RunOptions& options_;
  // What the agent counts about itself, kept across reloads.
  common::AgentHealth health_;
  Logs logs_;
  std::unique_ptr<check::PositionStore> positions_;
  // Opened at the start when asked for; kept across reloads.
  std::shared_ptr<sender::Spool> spool_;
  std::shared_ptr<config::Agent> agent_;
  std::unique_ptr<sender::Queue> queue_;
  // The workers write through these, so that a reload can replace the log
  // and the queue under them.
  LogSwitch logSwitch_;
  std::optional<SinkSwitch> sinkSwitch_;
  ManagerNotice notice_;
  // Declared before the workers: its last write comes after they stopped.
  std::optional<PositionWriter> positionWriter_;
  std::optional<Workers> workers_;
};

}  // namespace vostrel::cmd
