/*
 * Ties each check group to the functions that measure it, and finds a group's row by walking the
 * table. A null stepper leaves the group with its loop alone.
 */
#include "check/kind_runners.h"

#include <array>

#include "check/agent.h"
#include "check/command.h"
#include "check/eventlog.h"
#include "check/logfile.h"
#include "check/syslinux.h"
#include "check/syswindows.h"

namespace vostrel::check {
namespace {

// The lambdas fit functions with other parameter lists to the two pointer types, dropping the
// followed file or leaving out further arguments. They must stay without captures to convert to
// plain function pointers.
constexpr std::array<KindRunner, 6> kRunners = {{
    {config::CheckGroup::kAgent,
     [](MultiCheckWorker& worker, std::shared_ptr<FollowedFile>) { return MakeAgentStepper(worker); }, RunAgent},
    {config::CheckGroup::kCommand, nullptr, RunCommandCheck},
    {config::CheckGroup::kLogFile, MakeLogFileStepper, RunLogFile},
    {config::CheckGroup::kEventLog, nullptr,
     [](std::stop_token stop, MultiCheckWorker& worker) { RunEventLog(stop, worker); }},
    {config::CheckGroup::kSysWindows, nullptr,
     [](std::stop_token stop, MultiCheckWorker& worker) { RunSysWindows(stop, worker); }},
    {config::CheckGroup::kSysLinux,
     [](MultiCheckWorker& worker, std::shared_ptr<FollowedFile>) { return MakeSysLinuxStepper(worker); },
     [](std::stop_token stop, MultiCheckWorker& worker) { RunSysLinux(stop, worker); }},
}};

}  // namespace

const KindRunner* RunnerOf(config::CheckGroup group) {
  for (const KindRunner& runner : kRunners) {
    // Points into the constant table, so the caller never frees it.
    if (runner.group == group) return &runner;
  }
  return nullptr;
}

}  // namespace vostrel::check
