/*
 * Refuses every request on Windows and names the service commands to use instead.
 */
#include "cmd/signal_agent.h"

namespace vostrel::cmd {

common::Status SignalAgentProcess(int64_t, AgentSignal) {
  return common::Fail(
      "Windows has no signals for it: use \"sc stop vostrel\", or \"sc control vostrel paramchange\" "
      "to reload");
}

}  // namespace vostrel::cmd
