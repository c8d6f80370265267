// How each check kind measures: the stepper of a kind whose steps never
// wait on anything outside the agent (run on the shared pool), and the loop
// of every kind on a thread of its own. One row per kind of the kind table
// (config/kind_table.h).
#pragma once

#include <memory>
#include <stop_token>

#include "check/worker.h"
#include "config/kinds.h"

namespace vostrel::check {

struct FollowedFile;

struct KindRunner {
  config::CheckGroup group;
  // Null for a kind whose steps may wait on a process or a remote system.
  std::unique_ptr<Stepper> (*stepper)(MultiCheckWorker& worker, std::shared_ptr<FollowedFile> followed);
  // Measures at every step until `stop` or the end of the schedule.
  void (*loop)(std::stop_token stop, MultiCheckWorker& worker);
};

// The runner of `group`; null for a group that no kind has.
const KindRunner* RunnerOf(config::CheckGroup group);

}  // namespace vostrel::check
