/*
 * Goes from the configuration to its log directory, from the directory's lock to a process id, and
 * from that id to one signal. Each step gives the next its input, and a step that fails prints its
 * reason and returns before anything is sent. The lock tells whether an agent runs at all;
 * SignalAgentProcess, which each platform defines for itself, then decides whether the process may
 * be signalled.
 */
#include "cmd/signal_agent.h"

#include <cerrno>

#include "cmd/console.h"
#include "cmd/exit_codes.h"
#include "common/format.h"
#include "common/numbers.h"
#include "common/product.h"
#include "common/text.h"
#include "config/load.h"
#include "logger/dir_lock.h"
#include "logger/logger.h"

namespace vostrel::cmd {

int SignalAgent(const Args& args, common::Clock& clock) {
  auto console = [&clock](std::string_view text) { Console(clock, text); };
  const std::string name = common::ToLowerAscii(args.Value("signal"));
  if (name != "reload" && name != "stop") {
    console("ERROR -signal takes reload or stop, not " + common::Format("%q", common::Excerpt(name)));
    return kExitValidate;
  }
  auto loaded = config::Load(args.Value("cfg"), console);
  if (!loaded) {
    console("ERROR " + loaded.error().Message());
    return kExitLoad;
  }
  const std::string dir = common::LogDirOrDefault(loaded->agent.Common.LogDir);
  // The number is taken only from a directory the agent itself would use:
  // for root, one that nobody else can write, so nobody else can hold or
  // write its lock.
  if (auto usable = logger::CheckDirectory(dir); !usable) {
    console(common::Format("ERROR %s: nothing signalled.", usable.error()));
    return kExitLoad;
  }
  // Taking the lock is only a probe: success means that nobody holds it, so there is no agent to
  // signal.
  auto free = logger::DirLock::Take(dir);
  if (free) {
    console(common::Format("ERROR No agent holds the lock of log directory %s: nothing signalled.", dir));
    return kExitLoad;
  }
  // Only EBUSY shows a holder. After another error the process id in the directory could be a
  // leftover.
  if (free.error().Errno() != EBUSY) {
    console(common::Format("ERROR %s: nothing signalled.", free.error()));
    return kExitLoad;
  }
  // Empty or non-numeric text is refused, and so are 0 and negative numbers, which name no single
  // process.
  auto pid = common::ParseInt64(logger::DirLock::Holder(dir));
  if (!pid || *pid <= 0) {
    console(
        common::Format("ERROR The agent that holds the lock of log directory %s has not written its process id "
                       "yet: nothing signalled.",
                       dir));
    return kExitLoad;
  }
  const AgentSignal signal = name == "reload" ? AgentSignal::kReload : AgentSignal::kStop;
  if (auto sent = SignalAgentProcess(*pid, signal); !sent) {
    console(common::Format("ERROR Process %d holds the lock of log directory %s, but %s: nothing signalled.", *pid, dir,
                           sent.error()));
    return kExitLoad;
  }
  console(common::Format("INFO Sent %s to the agent of log directory %s (process %d).", name, dir, *pid));
  return kExitOK;
}

}  // namespace vostrel::cmd
