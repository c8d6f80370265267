/*
 * Replaces parts of a running agent with those of a freshly read configuration. Reload first does
 * what may be refused, which is loading, preparing and opening new logs, while the running parts
 * stay in place. Then it swaps queue, logs and workers, in that order. A refused reload returns
 * true because the run goes on; false means that the queue or a worker failed to start.
 */
#include "cmd/reload.h"

#include <deque>
#include <system_error>
#include <vector>

#include "cmd/prepare.h"
#include "common/os/file.h"
#include "common/format.h"
#include "common/product.h"
#include "common/os/process.h"
#include "config/load.h"

namespace vostrel::cmd {
namespace {

// One differing field is enough for a new queue, a changed password for example. Both agents must
// hold a Server, as it is dereferenced here.
bool SameSender(const config::Agent& a, const config::Agent& b) {
  const config::Server& x = *a.Server;
  const config::Server& y = *b.Server;
  return a.Common.Sender == b.Common.Sender && x.Host == y.Host && x.Port == y.Port && x.AuthType == y.AuthType &&
         x.AuthUser == y.AuthUser && x.AuthPwd == y.AuthPwd;
}

// The same directory however it is spelt ("/x/log", "/x/log/", "/x/./log"):
// its lock is ours already and cannot be taken a second time.
bool SameLogDirectory(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto x = common::StatPath(common::LogDirOrDefault(a));
  auto y = common::StatPath(common::LogDirOrDefault(b));
  return x && y && x->exists && y->exists && x->SameFile(*y);
}

void Refuse(logger::Logger& log, const std::string& why) {
  log.Message("ERROR Main Reload failed: " + why + ". The running checks go on unchanged.");
}

}  // namespace

std::unique_ptr<sender::Queue> NewQueue(const config::Agent& agent, logger::Logger& log, common::Clock& clock,
                                        const RunOptions& options, common::AgentHealth* health) {
  sender::QueueOptions queueOptions;
  queueOptions.health = health;
  return std::make_unique<sender::Queue>(log, sender::kDefaultQueueSize,
                                         std::vector{NewSender(agent, log, clock, options)}, clock, queueOptions);
}

bool Reload(Running& running, LogSwitch& logSwitch, SinkSwitch& sinkSwitch, Workers& workers) {
  logger::Logger& log = *running.logs.log;
  log.Message("INFO Main Reload configuration " + running.configPath);
  auto loaded = config::Load(running.configPath, [&log](std::string_view line) { log.Message(line); });
  if (!loaded) {
    Refuse(log, loaded.error().Message());
    return true;
  }
  auto agent = std::make_shared<config::Agent>(std::move(loaded->agent));
  // The mode was settled at the start, so it is carried over rather than read from the new
  // configuration.
  agent->Daemon = running.daemon;
  for (const std::string& warning : loaded->warnings) log.Message("WARN ConfigProcessor " + warning);
  if (auto prepared = Prepare(*agent, log); !prepared) {
    Refuse(log, prepared.error().message);
    return true;
  }

  const config::Agent& old = *running.agent;
  if (agent->Common.StateDir != old.Common.StateDir) {
    log.Message(common::Sprintf("WARN Main statedir %q takes effect at the next start; positions stay in %q until then.",
                                agent->Common.StateDir, old.Common.StateDir));
  }
  const bool newDirectory = !SameLogDirectory(agent->Common.LogDir, old.Common.LogDir);
  // With only KeepDays changed, newDirectory is false and newLogs true: the logs are opened anew
  // in the same directory, without taking its lock again.
  const bool newLogs = newDirectory || agent->Common.KeepDays != old.Common.KeepDays;
  const bool newSender = !SameSender(*agent, old);
  std::optional<Logs> logs;
  if (newLogs) {
    // The lock of an unchanged directory is ours already: it moves over
    // with the switch.
    auto opened = OpenLogs(agent->Common, running.daemon, running.clock, newDirectory);
    if (!opened) {
      Refuse(log, opened.error().Message());
      return true;
    }
    logs = std::move(*opened);
  }

  // The new configuration is taken from here on.
  if (newLogs || newSender) {
    // The queue is built on the log that will be current after the switch, which is why new logs
    // call for a new queue even when the sender is unchanged.
    logger::Logger& nextLog = logs ? *logs->log : log;
    std::unique_ptr<sender::Queue> queue;
    try {
      queue = NewQueue(*agent, nextLog, running.clock, running.options, running.health);
    } catch (const std::system_error& e) {
      log.Message(common::Sprintf("ERROR Main Failed start delivery: %s. Abort operation!", e.what()));
      return false;
    }
    // New results must reach the new queue before the old one is emptied; in the other order, one
    // arriving in between would land in a queue already handed over.
    sinkSwitch.Set(*queue);
    for (sender::Result& r : running.queue->Handover()) queue->Requeue(std::move(r));
    // This destroys the old queue while the logs it was built on are still in place, so it has to
    // precede SwitchLogs.
    running.queue = std::move(queue);
    if (logs) SwitchLogs(running.logs, std::move(*logs), !newDirectory, logSwitch);
  }
  // The previous agent may be released here, so the reference `old` must not be used below.
  running.agent = agent;

  // The logs may have been switched above, so the logger is fetched again instead of going on with
  // `log`.
  logger::Logger& now = *running.logs.log;
  auto change = workers.Apply(agent);
  if (!change) {
    now.Message("ERROR Main " + change.error() + ". Abort operation!");
    return false;
  }
  std::string also;
  if (newSender) also += "; new sender";
  if (newDirectory) also += "; new log directory";
  common::ReturnFreeMemory();
  now.Message(common::Sprintf("INFO Main Reloaded configuration: %d checks added, %d changed, %d removed, %d kept%s.",
                              change->added, change->changed, change->removed, change->kept, also));
  // Workers were renumbered: the lines after this one tell which is which.
  std::vector<std::string> runningLines = workers.RunningLines();
  for (const std::string& line : runningLines) now.Message(line);
  // The lines are moved away here, so logging them has to come first.
  now.SetHeader(std::move(runningLines));
  return true;
}

}  // namespace vostrel::cmd
