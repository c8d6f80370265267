#include "cmd/runtime.h"

#include <chrono>
#include <optional>
#include <vector>

#include "cmd/prepare.h"
#include "common/format.h"
#include "common/os/file.h"
#include "common/os/process.h"
#include "common/product.h"
#include "common/text.h"
#include "config/load.h"

namespace vostrel::cmd {
namespace {

bool SameSender(const config::Agent& a, const config::Agent& b) {
  const config::Server& x = *a.Server;
  const config::Server& y = *b.Server;
  const config::Common& c = a.Common;
  const config::Common& d = b.Common;
  return c.senderKind == d.senderKind && x.Host == y.Host && x.Port == y.Port && x.AuthType == y.AuthType &&
         x.AuthUser == y.AuthUser && x.AuthPwd == y.AuthPwd && c.SendTime == d.SendTime && c.Spool == d.Spool &&
         c.ReplayRate == d.ReplayRate && c.Batch == d.Batch;
}

// The same directory however it is spelt ("/x/log", "/x/log/", "/x/./log"):
// its lock is ours already and cannot be taken a second time.
bool SameLogDirectory(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto x = common::StatPath(common::LogDirOrDefault(a));
  auto y = common::StatPath(common::LogDirOrDefault(b));
  return x && y && x->exists && y->exists && x->SameFile(*y);
}

// Says why in the message log; the outcome for the service manager.
std::string Refuse(logger::Logger& log, const std::string& why) {
  log.Message("ERROR Main Reload failed: " + why + ". The running checks go on unchanged.");
  return "Reload failed: " + why + ". The running checks go on unchanged.";
}

}  // namespace

bool Runtime::Reload() {
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(clock_.Steady().time_since_epoch());
  notice_.Send(common::Format("RELOADING=1\nMONOTONIC_USEC=%d", static_cast<int64_t>(now.count())));
  ReloadOutcome outcome = LoadAgain();
  // One line: a line break in a quoted name must not forge an assignment.
  std::string storage;
  notice_.Send("READY=1\nSTATUS=" + std::string(common::OneLine(common::Excerpt(outcome.status), storage)));
  return outcome.goOn;
}

Runtime::ReloadOutcome Runtime::LoadAgain() {
  logger::Logger& log = *logs_.log;
  log.Message("INFO Main Reload configuration " + configPath_);
  auto loaded = config::Load(configPath_, [&log](std::string_view line) { log.Message(line); });
  if (!loaded) {
    return {true, Refuse(log, loaded.error().Message())};
  }
  auto agent = std::make_shared<config::Agent>(std::move(loaded->agent));
  agent->Daemon = daemon_;
  for (const std::string& warning : loaded->warnings) log.Message("WARN ConfigProcessor " + warning);
  if (auto prepared = Prepare(*agent, log); !prepared) {
    return {true, Refuse(log, prepared.error().message)};
  }

  const config::Agent& old = *agent_;
  if (agent->Common.StateDir != old.Common.StateDir) {
    log.Message(common::Format("WARN Main statedir %q takes effect at the next start; positions stay in %q until then.",
                               agent->Common.StateDir, old.Common.StateDir));
  }
  const bool newDirectory = !SameLogDirectory(agent->Common.LogDir, old.Common.LogDir);
  const bool newLogs = newDirectory || agent->Common.KeepDays != old.Common.KeepDays;
  const bool newSender = !SameSender(*agent, old);
  std::optional<Logs> logs;
  if (newLogs) {
    // The lock of an unchanged directory is ours already: it moves over
    // with the switch.
    auto opened = OpenLogs(agent->Common, daemon_, clock_, newDirectory);
    if (!opened) {
      return {true, Refuse(log, opened.error().Message())};
    }
    logs = std::move(*opened);
    logs->log->CopyMessagesTo(options_.systemLog);
  }

  // The new configuration is taken from here on.
  if ((newLogs || newSender) && !SwitchDelivery(*agent, std::move(logs), !newDirectory)) {
    return {false, "Reload failed: the delivery could not start"};
  }
  agent_ = agent;

  logger::Logger& now = *logs_.log;
  auto change = workers_->Apply(agent);
  if (!change) {
    now.Message("ERROR Main " + change.error() + ". Abort operation!");
    return {false, "Reload failed: " + change.error()};
  }
  std::string also;
  if (newSender) also += "; new sender";
  if (newDirectory) also += "; new log directory";
  common::ReturnFreeMemory();
  const std::string counts = common::Format("%d checks added, %d changed, %d removed, %d kept%s.", change->added,
                                            change->changed, change->removed, change->kept, also);
  now.Message("INFO Main Reloaded configuration: " + counts);
  // Workers were renumbered: the lines after this one tell which is which.
  std::vector<std::string> runningLines = workers_->RunningLines();
  for (const std::string& line : runningLines) now.Message(line);
  now.SetHeader(std::move(runningLines));
  return {true, "Reloaded configuration: " + counts};
}

}  // namespace vostrel::cmd
