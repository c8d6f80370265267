// What the agent counts about itself, for the checks of the group "agent":
// the queue and the senders, the check workers and the commands add to it,
// the agent checks read it. Every member is safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>

namespace vostrel::common {

struct AgentHealth {
  // Results dropped at a full queue, once per sender that lost one.
  std::atomic<int64_t> dropped{0};
  // Results a sender failed to deliver.
  std::atomic<int64_t> sendFailed{0};
  // Log-file and command-output lines skipped as too long.
  std::atomic<int64_t> skippedLines{0};
  // Commands killed at their time limit.
  std::atomic<int64_t> killed{0};
  // Active checks whose last step gave no value.
  std::atomic<int64_t> checksWithoutValue{0};
  // Active checks whose last step could not measure, whatever they sent.
  std::atomic<int64_t> checksFailing{0};
  // Values waiting in the spool, and those dropped from it (full, too old,
  // damaged, refused by the recipient) since the start.
  std::atomic<int64_t> spooled{0};
  std::atomic<int64_t> spoolDropped{0};
  // The steady time (nanoseconds of its epoch) of the last delivery, or of
  // the start while nothing was delivered yet.
  std::atomic<int64_t> lastSent{0};
};

}  // namespace vostrel::common
