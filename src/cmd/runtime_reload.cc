#include "cmd/runtime.h"

#include <optional>
#include <vector>

#include "cmd/prepare.h"
#include "common/format.h"
#include "common/os/file.h"
#include "common/os/process.h"
#include "common/product.h"
#include "config/load.h"

namespace vostrel::cmd {
namespace {

bool SameSender(const config::Agent& a, const config::Agent& b) {
  const config::Server& x = *a.Server;
  const config::Server& y = *b.Server;
  return a.Common.senderKind == b.Common.senderKind && x.Host == y.Host && x.Port == y.Port &&
         x.AuthType == y.AuthType && x.AuthUser == y.AuthUser && x.AuthPwd == y.AuthPwd;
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

bool Runtime::Reload() {
  logger::Logger& log = *logs_.log;
  log.Message("INFO Main Reload configuration " + configPath_);
  auto loaded = config::Load(configPath_, [&log](std::string_view line) { log.Message(line); });
  if (!loaded) {
    Refuse(log, loaded.error().Message());
    return true;
  }
  auto agent = std::make_shared<config::Agent>(std::move(loaded->agent));
  agent->Daemon = daemon_;
  for (const std::string& warning : loaded->warnings) log.Message("WARN ConfigProcessor " + warning);
  if (auto prepared = Prepare(*agent, log); !prepared) {
    Refuse(log, prepared.error().message);
    return true;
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
      Refuse(log, opened.error().Message());
      return true;
    }
    logs = std::move(*opened);
  }

  // The new configuration is taken from here on.
  if ((newLogs || newSender) && !SwitchDelivery(*agent, std::move(logs), !newDirectory)) return false;
  agent_ = agent;

  logger::Logger& now = *logs_.log;
  auto change = workers_->Apply(agent);
  if (!change) {
    now.Message("ERROR Main " + change.error() + ". Abort operation!");
    return false;
  }
  std::string also;
  if (newSender) also += "; new sender";
  if (newDirectory) also += "; new log directory";
  common::ReturnFreeMemory();
  now.Message(common::Format("INFO Main Reloaded configuration: %d checks added, %d changed, %d removed, %d kept%s.",
                             change->added, change->changed, change->removed, change->kept, also));
  // Workers were renumbered: the lines after this one tell which is which.
  std::vector<std::string> runningLines = workers_->RunningLines();
  for (const std::string& line : runningLines) now.Message(line);
  now.SetHeader(std::move(runningLines));
  return true;
}

}  // namespace vostrel::cmd
