// Linux system checks: one group of machine statistics sampled per step,
// each member sending the statistic its type names.
#pragma once

#include <memory>
#include <stop_token>

#include "check/worker.h"
#include "linuxstats/filesystem.h"
#include "linuxstats/statistics.h"

namespace vostrel::check {

// Where the statistics come from; tests point it at fixtures.
struct SysLinuxSources {
  linuxstats::Paths paths;
  // The system's df, its time limit on the worker's clock, when empty.
  linuxstats::DfRunner df;
};

// Measures with the system's own statistics until the agent stops.
void RunSysLinux(std::stop_token stop, MultiCheckWorker& worker);
void RunSysLinux(std::stop_token stop, MultiCheckWorker& worker, const SysLinuxSources& sources);
// Null for a subgroup that is not known.
std::unique_ptr<Stepper> MakeSysLinuxStepper(MultiCheckWorker& worker);

}  // namespace vostrel::check
