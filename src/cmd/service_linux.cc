// There is no service control manager on this system: the agent always runs
// as a console program (with -daemon when supervised).
#include "cmd/console.h"
#include "cmd/service.h"

namespace vostrel::cmd {

bool IsService() { return false; }

std::string RunningServiceName() { return {}; }

void RunService(const cmd::Args&, common::Clock& clock, RunFunction, std::function<void(const ServiceStatus&)>) {
  Console(clock, "ERROR Main Service mode is not available on this system.");
}

}  // namespace vostrel::cmd
