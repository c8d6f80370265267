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
#include "cmd/reload_requests.h"
#include "cmd/runtime.h"
#include "cmd/test_mode.h"
#include "common/buildinfo.h"
#include "common/format.h"
#include "common/os/file.h"
#include "common/os/process.h"
#include "common/product.h"
#include "common/stop_wait.h"
#include "config/load.h"
#include "logger/logger.h"

namespace vostrel::cmd {
namespace {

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
  if (!common::PathExists(dir))
    Console(clock, "INFO Log directory " + dir + " not found; a run in daemon mode creates it.");
  return {};
}

// The password of the HTTPS recipient is a secret: a file that every user
// may read gives it to every user.
void WarnReadablePassword(const config::Agent& agent, const std::string& path, logger::Logger& log) {
  if (!agent.Server || !agent.Server->AuthPwd || agent.Server->AuthPwd->empty()) return;
  auto st = common::StatPath(path);
  if (st && (st->mode & 004) != 0) {
    log.Message(
        common::Format("WARN ConfigProcessor configuration file %q holds authpwd and is readable by every "
                       "user; chmod o-r it",
                       path));
  }
}

void ListChecks(const config::Agent& agent, common::Clock& clock) {
  Console(clock, "List of checks:");
  for (const config::Check& c : agent.Checks) {
    Console(clock, common::Format("%d %s %s Step=%d Active=%s Group=%s Type=%s", c.Parnum, c.Parname, c.UomValue(),
                                  c.Step, c.IsActive(), c.GroupValue(), c.TypeValue()));
  }
  const config::ValidationFindings& found = agent.findings;
  if (found.disabled > 0) {
    Console(clock, common::Format("%d of %d configured checks disabled by validation (Active=false above).",
                                  found.disabled, found.configured));
  }
}

// The start line, unknown options, the configuration's warnings and a
// password every user may read.
void WriteStartLines(logger::Logger& log, const cmd::Args& args, const config::Loaded& loaded,
                     const config::Agent& agent) {
  log.Message(common::Format("INFO Main Start Vostrel version %s (%s/%s)", common::kVersion, common::BuildOS(),
                             common::BuildArch()));
  for (const std::string& option : args.Unknown(kOptionNames)) {
    log.Message(common::Format("WARN Main unknown option %q ignored", option));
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

// Runs the checks and delivers their values until the stop, reloading on
// request.
int Deliver(std::stop_token stop, Runtime& runtime, const RunOptions& options) {
  int code = kExitOK;
  if (!runtime.Start(stop)) {
    code = kExitLoad;
  } else if (options.reloads != nullptr) {
    while (options.reloads->Wait(stop)) {
      if (!runtime.Reload()) {
        code = kExitLoad;
        break;
      }
    }
  } else {
    WaitForStop(stop);
  }
  runtime.Stop();
  return code;
}

}  // namespace

int Run(std::stop_token stop, const cmd::Args& args, bool daemon, common::Clock& clock, const RunOptions& options) {
  // What is said before the message log is open goes to the console, and
  // to the system's log where there is one.
  auto console = [&clock, &options](std::string_view text) {
    Console(clock, text);
    if (options.systemLog != nullptr) options.systemLog->Message(text);
  };
  console("INFO Starting in " + common::CurrentDirectory());

  auto loaded = config::Load(args.Value("cfg"), console);
  if (!loaded) {
    console("ERROR " + loaded.error().Message());
    return kExitLoad;
  }
  const bool testing = !args.Value("test").empty();
  const bool listing = !args.Value("list").empty();
  // A trial and a list show everything on the console and leave the
  // directory to an agent that may be running on it.
  if (testing || listing) daemon = false;
  auto agent = std::make_shared<config::Agent>(std::move(loaded->agent));
  agent->Daemon = daemon;

  if (testing) {
    if (auto ready = CheckLogDirectory(agent->Common, clock); !ready) {
      console("ERROR " + ready.error().Message());
      return kExitLoad;
    }
  }
  auto opened = OpenLogs(agent->Common, daemon, clock, !testing && !listing);
  if (!opened) {
    console("ERROR " + opened.error().Message());
    return kExitLoad;
  }
  Logs logs = std::move(*opened);
  logs.log->CopyMessagesTo(options.systemLog);
  // Whatever way the run ends from here, closing the message log is its
  // last action (the runtime's, once it holds the logs).
  struct CloseLogs {
    Logs& logs;
    ~CloseLogs() {
      if (logs.log) logs.log->Close();
    }
  } closeLogs{logs};
  logger::Logger& log = *logs.log;

  WriteStartLines(log, args, *loaded, *agent);
  if (auto code = ExitBeforeStart(*agent, args, log, clock)) return *code;
  std::unique_ptr<check::PositionStore> positions = OpenPositions(agent->Common, testing, log);
  if (testing) {
    const int64_t warnings = static_cast<int64_t>(loaded->warnings.size()) + agent->findings.warnings;
    return RunTest(stop, *agent, log, clock, {positions.get(), SystemMountPointTest(), warnings});
  }
  Runtime runtime(loaded->path, daemon, clock, options, std::move(logs), agent, std::move(positions));
  return Deliver(stop, runtime, options);
}

}  // namespace vostrel::cmd
