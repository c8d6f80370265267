// Validation turns Linux statistics off on Windows; a check that gets here
// anyway says why it measures nothing.
#include "check/syslinux.h"

namespace vostrel::check {

void runSysLinux(std::stop_token, base& b) { b.error("Linux statistics are not available on Windows"); }

std::unique_ptr<Stepper> sysLinuxStepper(base&) { return nullptr; }

}  // namespace vostrel::check
