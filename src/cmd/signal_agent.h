// The "-signal reload|stop" option: a safe way to reload or stop the agent
// of a configuration. The process id in the lock file of its log directory
// is signalled only while an agent holds that lock and only when that
// process runs this program; otherwise nothing is signalled and the reason
// is said.
#pragma once

#include <string>

#include "cmd/args.h"
#include "common/error.h"
#include "common/os/clock.h"

namespace vostrel::cmd {

enum class AgentSignal { kReload, kStop };

// Sends `signal` to process `pid` when it runs the same program as this
// one; the error says why not (another program, gone, not on this system).
common::Status SignalAgentProcess(int64_t pid, AgentSignal signal);

// Loads the configuration of `args`, finds the agent that holds its log
// directory's lock and signals it. Returns the exit code: 0 when signalled,
// 1 when not (said on the console), 2 for a signal name other than
// "reload" or "stop".
int SignalAgent(const Args& args, common::Clock& clock);

}  // namespace vostrel::cmd
