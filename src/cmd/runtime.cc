/*
 * Builds, replaces and takes down the path from the check workers to delivery. Start sets up the
 * spool, queue, switches and workers in that order, and Stop goes the other way. Workers get the
 * switches instead of the log and queue themselves, so SwitchDelivery can exchange both while
 * checks run on. A non-null queue_ marks a runtime that still has something to stop.
 */
#include "cmd/runtime.h"

#include <system_error>

#include "cmd/delivery.h"
#include "cmd/spool.h"
#include "common/format.h"
#include "common/os/process.h"

namespace vostrel::cmd {

Runtime::Runtime(std::string configPath, bool daemon, common::Clock& clock, const RunOptions& options, Logs logs,
                 std::shared_ptr<config::Agent> agent, std::unique_ptr<check::PositionStore> positions)
    : configPath_(std::move(configPath)),
      daemon_(daemon),
      clock_(clock),
      options_(options),
      logs_(std::move(logs)),
      positions_(std::move(positions)),
      agent_(std::move(agent)),
      logSwitch_(*logs_.log),
      notice_(options_, logSwitch_) {
  // Time since the last send counts from construction, not from the clock's epoch.
  health_.lastSent = clock_.Steady().time_since_epoch().count();
}

Runtime::~Runtime() {
  Stop();
  logs_.log->Close();
}

bool Runtime::Start(std::stop_token stop) {
  logger::Logger& log = *logs_.log;
  // Threads can be refused (a task or process limit): that is reported and
  // ends the run in order instead of aborting the process.
  spool_ = OpenSpool(agent_->Common, positions_.get(), log);
  try {
    queue_ = NewQueue(*agent_, log, clock_, options_.httpsCAFile, &health_, spool_, options_.replayDelay);
  } catch (const std::system_error& e) {
    log.Message(common::Format("ERROR Main Failed start delivery: %s. Abort operation!", e.what()));
    return false;
  }
  sinkSwitch_.emplace(*queue_);
  positionWriter_.emplace(positions_.get(), logSwitch_, clock_);
  workers_.emplace(logSwitch_, *sinkSwitch_, clock_, check::Services{&health_, positions_.get()});
  auto started = workers_->Apply(agent_, stop);
  if (!started) {
    log.Message("ERROR Main " + started.error() + ". Abort operation!");
    // The queue and workers stay set on this path, so the Stop that must follow still takes down
    // whatever did start.
    return false;
  }
  log.SetHeader(workers_->RunningLines());
  common::ReturnFreeMemory();
  notice_.Send("READY=1");
  if (options_.started) options_.started(log);
  return true;
}

void Runtime::Stop() {
  // Null before Start, after a failed NewQueue and after an earlier Stop, so the destructor may
  // call Stop again.
  if (!queue_) return;
  if (workers_) {
    notice_.Send("STOPPING=1");
    logs_.log->Message("INFO Main Stop Vostrel.");
    // Every worker stops before the queue closes, and the positions are
    // written once more after the last step.
    workers_.reset();
    positionWriter_.reset();
  }
  queue_->Close();
  queue_.reset();
}

bool Runtime::SwitchDelivery(const config::Agent& agent, std::optional<Logs> logs, bool sameDirectory) {
  logger::Logger& nextLog = logs ? *logs->log : *logs_.log;
  std::unique_ptr<sender::Queue> queue;
  try {
    if (agent.Common.Spool && !spool_) {
      nextLog.Message("WARN Main A spool is opened only at the start: values that fail are lost until a restart.");
    }
    queue = NewQueue(agent, nextLog, clock_, options_.httpsCAFile, &health_, spool_, options_.replayDelay);
  } catch (const std::system_error& e) {
    // Written to the current log, because the new one has not taken over; the old queue also stays
    // in place.
    logs_.log->Message(common::Format("ERROR Main Failed start delivery: %s. Abort operation!", e.what()));
    return false;
  }
  // New results must go to the new queue before the old one is emptied. In the other order, a
  // result written between the two steps would be left in a queue about to be destroyed.
  sinkSwitch_->Set(*queue);
  for (sender::Measurement& r : queue_->Handover()) queue->Requeue(std::move(r));
  queue_ = std::move(queue);
  if (logs) SwitchLogs(logs_, std::move(*logs), sameDirectory, logSwitch_);
  return true;
}

}  // namespace vostrel::cmd
