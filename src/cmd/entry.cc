// The agent's entry: help and version texts, then the service wrapper or the
// console run sequence.
#include "cmd/entry.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cmd/args.h"
#include "cmd/install_settings.h"
#include "cmd/ready.h"
#include "cmd/reload_requests.h"
#include "cmd/run.h"
#include "cmd/service.h"
#include "cmd/service_settings.h"
#include "cmd/signal_agent.h"
#include "cmd/signals.h"
#include "cmd/system_log.h"
#include "common/format.h"
#include "common/os/clock.h"
#include "common/os/output.h"
#include "common/product.h"

namespace {

// A format string: its one %s is filled with the version when the help is printed.
constexpr std::string_view kHelp =
    "Vostrel version %s\n\nOptions:\n"
    "-cfg, -c     Path to configuration-file. Default vostrel.xml, cfg/vostrel.xml,\n"
    "             ../cfg/vostrel.xml or /etc/tovra/vostrel.xml (Linux)\n"
    "-list, -l    List all checks defined in configuration-file.\n"
    "-daemon, -d  Write messages to logfile instead console. Use this option if run\n"
    "             in background. As Windows-Service always enabled.\n"
    "-version, -v Show version.\n"
    "-help, -h    Show this help.\n"
    "-test, -t    Run every active check once and show its value; send nothing.\n"
    "-signal, -s  reload or stop: signal the agent of the configuration while it\n"
    "             holds the lock of its log directory (Linux).\n"
    "-preset, -p  NAME=VALUE...: write OBJCODE, SERVERHOST, SERVERPORT, SENDER,\n"
    "             LOGDIR or STATEDIR into the configuration-file (for installers).\n";

}  // namespace

namespace vostrel::cmd {

// The options are tested in a fixed order, and the first that applies ends the call: help,
// version, signal, preset, and only then a run as service or in the console. With "-v -h" the help
// is printed and the version is not. None of these four reaches SignalStop or Run.
int AgentMain(std::vector<std::string> arguments) {
  cmd::Args args(std::move(arguments));

  // Value returns "true" for an option that stands alone, so a non-empty result means that it was
  // given.
  if (!args.Value("help").empty() || !args.Value("?").empty()) {
    common::WriteStdout(common::Format(kHelp, common::kVersion));
    return 0;
  }
  if (!args.Value("version").empty()) {
    common::WriteStdout(std::string(common::kVersion) + "\n");
    return 0;
  }
  // The one clock of the process: everything below reads time through it.
  common::Clock& clock = common::SystemClock();
  if (!args.Value("signal").empty()) return SignalAgent(args, clock);
  if (!args.Value("preset").empty()) return PresetConfiguration(args);
  if (cmd::IsService()) {
    // A service's start, stop, reload and errors go to the system's log as
    // well: where an administrator looks first.
    std::unique_ptr<SystemLogWriter> systemLog = OpenSystemLog();
    // Declared outside the callback, which refers to it, and after systemLog, so that it is
    // destroyed before the writer it was built on. It stays empty when there is no system log, and
    // options.systemLog is then left unset.
    std::optional<SystemLogCopy> copy;
    if (systemLog) copy.emplace(*systemLog, clock);
    cmd::RunService(args, clock,
                    [&clock, &copy](std::stop_token stop, const cmd::Args& a, bool daemon, cmd::ReloadRequests* reloads,
                                    std::function<void()> started) {
                      cmd::RunOptions options;
                      options.reloads = reloads;
                      if (copy) options.systemLog = &*copy;
                      // The order matters to the wrapper: the service settings are mended, with
                      // the run's own log at hand, before its started function is called.
                      options.started = [started](common::MessageSink& log) {
                        cmd::MendServiceSettings(log);
                        started();
                      };
                      return cmd::Run(stop, a, daemon, clock, options);
                    });
    return 0;
  }
  // Read before the first thread starts (the environment is not safe to
  // change beside threads).
  const ReadyNotice ready = ReadyNotice::FromEnvironment();
  // stop and reloads are declared before signals, which is handed both: locals are destroyed in
  // reverse order, so the two outlive it.
  std::stop_source stop;
  cmd::ReloadRequests reloads;
  cmd::SignalStop signals(stop, clock, &reloads);
  cmd::RunOptions options;
  options.reloads = &reloads;
  // Without an enabled notice, notify stays unset. The callback refers to ready, which lives until
  // this function returns.
  if (ready.Enabled()) options.notify = [&ready](std::string_view state) { return ready.Send(state); };
  // Daemon mode is on for any non-empty value, including the "true" of a bare "-daemon".
  int code = cmd::Run(stop.get_token(), args, !args.Value("daemon").empty(), clock, options);
  signals.RunEnded();
  return code;
}

}  // namespace vostrel::cmd
