/*
 * Puts the losses not yet reported into one log line.
 */
#include "sender/loss_report.h"

#include "common/format.h"

namespace vostrel::sender {

std::optional<std::string> LossReport::TakePendingLine() {
  if (unreported_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  std::lock_guard lock(mu_);
  common::SystemTime since = since_;
  int64_t n = Take();
  // Another caller may have taken the count between the unlocked check and the lock.
  if (n == 0) return std::nullopt;
  return common::Format("ERROR %d results not delivered since %s.", n, common::FormatStamp(common::LocalFields(since)));
}

}  // namespace vostrel::sender
