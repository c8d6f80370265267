// Validation turns Linux statistics off on Windows; a check that gets here
// anyway says why it measures nothing.
#include "check/syslinux.h"

namespace vostrel::check {

void RunSysLinux(std::stop_token, MultiCheckWorker& worker) {
  worker.Error("Linux statistics are not available on Windows");
}

std::unique_ptr<Stepper> MakeSysLinuxStepper(MultiCheckWorker&) { return nullptr; }

}  // namespace vostrel::check
