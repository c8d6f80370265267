#include "cmd/run.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cmd/console.h"
#include "cmd/logs.h"
#include "cmd/platform_checks.h"
#include "cmd/positions.h"
#include "cmd/prepare.h"
#include "cmd/reload.h"
#include "cmd/reload_requests.h"
#include "cmd/switches.h"
#include "cmd/test_mode.h"
#include "cmd/workers.h"
#include "common/stop_wait.h"
#include "common/buildinfo.h"
#include "common/product.h"
#include "common/os/file.h"
#include "common/format.h"
#include "common/os/process.h"
#include "config/load.h"
#include "logger/logger.h"
#include "sender/http.h"
#include "sender/queue.h"
#include "sender/udp.h"

namespace vostrel::cmd {
namespace {

// Tells the service manager how the run stands; one that does not take it
// is said once, and the run goes on.
class ManagerNotice {
 public:
  ManagerNotice(const RunOptions& options, common::MessageSink& log) : options_(options), log_(log) {}
  void Send(std::string_view state) {
    if (!options_.notify) return;
    auto sent = options_.notify(state);
    if (!sent && !failed_) {
      log_.Message(common::Sprintf("WARN Main Failed tell the service manager %s: %s. The run goes on.", state,
                                   sent.error()));
      failed_ = true;
    }
  }

 private:
  const RunOptions& options_;
  common::MessageSink& log_;
  bool failed_ = false;
};

// Blocks until a stop is requested, without polling.
void WaitForStop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  common::WaitOrStop(cv, lock, stop, [] { return false; });
}

// A trial writes nothing and creates nothing, but fails where a run in
// daemon mode would.
common::Status CheckLogDirectory(const config::Common& common, common::Clock& clock) {
  std::string dir = common::LogDirOrDefault(common.LogDir);
  if (auto ready = logger::CheckDirectory(dir); !ready) return ready;
  if (!common::PathExists(dir)) Console(clock, "INFO Log directory " + dir + " not found; a run in daemon mode creates it.");
  return {};
}

// The password of the HTTPS recipient is a secret: a file that every user
// may read gives it to every user.
void WarnReadablePassword(const config::Agent& agent, const std::string& path, logger::Logger& log) {
  if (!agent.Server || !agent.Server->AuthPwd || agent.Server->AuthPwd->empty()) return;
  auto st = common::StatPath(path);
  if (st && (st->mode & 004) != 0) {
    log.Message(common::Sprintf("WARN ConfigProcessor configuration file %q holds authpwd and is readable by every "
                                "user; chmod o-r it",
                                path));
  }
}

void ListChecks(const config::Agent& agent, common::Clock& clock) {
  Console(clock, "List of checks:");
  for (const config::Check& c : agent.Checks) {
    Console(clock, common::Sprintf("%d %s %s Step=%d Active=%t Group=%s Type=%s", c.Parnum, c.Parname, c.UomValue(), c.Step,
                            c.IsActive(), c.GroupValue(), c.TypeValue()));
  }
}

// The start line, unknown options, the configuration's warnings and a
// password every user may read.
void WriteStartLines(logger::Logger& log, const cmd::Args& args, const config::Loaded& loaded,
                     const config::Agent& agent) {
  log.Message(common::Sprintf("INFO Main Start Vostrel version %s (%s/%s)", common::kVersion, common::BuildOS(),
                              common::BuildArch()));
  for (const std::string& option : args.Unknown(kOptionNames)) {
    log.Message(common::Sprintf("WARN Main unknown option %q ignored", option));
  }
  for (const std::string& warning : loaded.warnings) log.Message("WARN ConfigProcessor " + warning);
  WarnReadablePassword(agent, loaded.path, log);
}

// Validates and groups the checks; the exit code when the run ends here
// (a configuration that cannot run, or -list).
std::optional<int> ExitBeforeStart(config::Agent& agent, const cmd::Args& args, logger::Logger& log,
                                   common::Clock& clock) {
  auto prepared = Prepare(agent, log);
  if (!prepared && prepared.error().step == PrepareStep::kValidate) {
    log.Message("ERROR ConfigProcessor " + prepared.error().message + ". Abort operation!");
    return kExitValidate;
  }
  // A list shows the checks as validation left them, whatever would stop a run.
  if (!args.Value("list").empty()) {
    ListChecks(agent, clock);
    return kExitOK;
  }
  if (!prepared && prepared.error().step == PrepareStep::kGroup) {
    log.Message("ERROR Main No active check. Abort operation!");
    return kExitValidate;
  }
  if (!prepared) {
    log.Message("ERROR Main " + prepared.error().message + ". Abort operation!");
    return kExitLoad;
  }
  return std::nullopt;
}

// Runs the checks and delivers their values until the stop (reloading on
// request), then stops every worker before the queue closes, so that no
// worker can hand in a result to a closed queue.
int Deliver(std::stop_token stop, Running& running, check::PositionStore* positions) {
  logger::Logger& log = *running.logs.log;
  const RunOptions& options = running.options;
  int code = kExitOK;
  {
    LogSwitch logSwitch(log);
    SinkSwitch sinkSwitch(*running.queue);
    // Declared before the workers: its last write comes after they stopped.
    PositionWriter positionWriter(positions, logSwitch, running.clock);
    ManagerNotice notice(options, logSwitch);
    // Leaving this block stops and joins every check worker, so the queue is
    // never closed while a worker can still hand in a result.
    Workers workers(logSwitch, sinkSwitch, running.clock, check::Services{running.health, positions});
    auto started = workers.Apply(running.agent, stop);
    if (started) {
      log.SetHeader(workers.RunningLines());
      common::ReturnFreeMemory();
      notice.Send("READY=1");
      if (options.started) options.started(log);
    }
    if (!started) {
      log.Message("ERROR Main " + started.error() + ". Abort operation!");
      code = kExitLoad;
    } else if (options.reloads != nullptr) {
      while (options.reloads->Wait(stop)) {
        if (!Reload(running, logSwitch, sinkSwitch, workers)) {
          code = kExitLoad;
          break;
        }
      }
    } else {
      WaitForStop(stop);
    }
    notice.Send("STOPPING=1");
    running.logs.log->Message("INFO Main Stop Vostrel.");
    workers.StopAll();
  }
  running.queue->Close();
  return code;
}

}  // namespace

std::shared_ptr<sender::Sender> NewSender(const config::Agent& agent, common::MessageSink& log, common::Clock& clock,
                                          const RunOptions& options) {
  const config::Server& server = *agent.Server;
  if (agent.Common.IsHTTP()) {
    sender::HTTPConfig cfg;
    cfg.method = agent.Common.Sender == "HTTP-GET" ? sender::HTTPMethod::kGet : sender::HTTPMethod::kPost;
    cfg.host = server.Host;
    cfg.port = server.Port;
    if (server.HasAuth()) {
      cfg.user = server.AuthUser.value_or("");
      cfg.password = server.AuthPwd.value_or("");
    }
    cfg.caFile = options.httpsCAFile;
    log.Message(common::Sprintf("INFO Main Sender %s to https://%s:%d", sender::MethodString(cfg.method), server.Host,
                                server.Port));
    return std::make_shared<sender::HTTP>(std::move(cfg), log, clock);
  }
  log.Message(common::Sprintf("INFO Main Sender UDP to %s:%d", server.Host, server.Port));
  return std::make_shared<sender::UDP>(server.Host, server.Port, log, clock);
}

int Run(std::stop_token stop, const cmd::Args& args, bool daemon, common::Clock& clock, const RunOptions& options) {
  auto console = [&clock](std::string_view text) { Console(clock, text); };
  console("INFO Starting in " + common::CurrentDirectory());

  auto loaded = config::Load(args.Value("cfg"), console);
  if (!loaded) {
    console("ERROR " + loaded.error().Message());
    return kExitLoad;
  }
  const bool testing = !args.Value("test").empty();
  // A trial shows everything on the console and leaves the directory to an
  // agent that may be running on it.
  if (testing) daemon = false;
  auto agent = std::make_shared<config::Agent>(std::move(loaded->agent));
  agent->Daemon = daemon;

  if (testing) {
    if (auto ready = CheckLogDirectory(agent->Common, clock); !ready) {
      console("ERROR " + ready.error().Message());
      return kExitLoad;
    }
  }
  auto opened = OpenLogs(agent->Common, daemon, clock, !testing);
  if (!opened) {
    console("ERROR " + opened.error().Message());
    return kExitLoad;
  }
  common::AgentHealth health;
  health.lastSent = clock.Steady().time_since_epoch().count();
  Running running{loaded->path, daemon, clock, options, std::move(*opened), agent, nullptr, &health};
  // Whatever way run ends from here, closing the logs is its last action.
  struct CloseLogs {
    Running& running;
    ~CloseLogs() { running.logs.log->Close(); }
  } closeLogs{running};
  logger::Logger& log = *running.logs.log;

  WriteStartLines(log, args, *loaded, *agent);
  if (auto code = ExitBeforeStart(*agent, args, log, clock)) return *code;
  std::unique_ptr<check::PositionStore> positions = OpenPositions(agent->Common, testing, log);
  if (testing) return RunTest(stop, *agent, log, clock, positions.get(), SystemMountPointTest());

  // Threads can be refused (a task or process limit): that is reported and
  // ends the run in order instead of aborting the process.
  try {
    running.queue = NewQueue(*agent, log, clock, options, &health);
  } catch (const std::system_error& e) {
    log.Message(common::Sprintf("ERROR Main Failed start delivery: %s. Abort operation!", e.what()));
    return kExitLoad;
  }

  return Deliver(stop, running, positions.get());
}

}  // namespace vostrel::cmd
