// The hand-over to the platform's service manager.
#pragma once

#include "common/args.h"

namespace vostrel::cmd {

// True only when the platform reports without error that the service
// control manager started this process. False where there is none.
bool isService();

// Runs the agent as a service until the service manager stops it.
void runService(const common::Args& args);

}  // namespace vostrel::cmd
