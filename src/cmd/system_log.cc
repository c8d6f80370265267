/*
 * Copies start, stop and reload lines without a limit, passes error lines through a counter
 * guarded by mu_, and drops other lines.
 */
#include "cmd/system_log.h"

#include <array>

#include "common/format.h"

namespace vostrel::cmd {
namespace {

constexpr std::array<std::string_view, 3> kEvents = {"INFO Main Start Vostrel", "INFO Main Stop Vostrel.",
                                                     "INFO Main Reloaded configuration"};

}  // namespace

void SystemLogCopy::Message(std::string_view text) {
  for (std::string_view event : kEvents) {
    if (text.starts_with(event)) {
      writer_.Write(common::Severity::kInfo, text);
      return;
    }
  }
  if (!text.starts_with("ERROR ")) return;
  std::lock_guard lock(mu_);
  const common::SteadyTime now = clock_.Steady();
  // The minute runs from the first error counted, not from the clock's minute. Of 25 errors within
  // ten seconds 20 are copied; the next error after the minute first reports the other 5.
  if (inWindow_ == 0 || now - windowStart_ >= std::chrono::minutes(1)) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= kPerMinute) {
    ++leftOut_;
    return;
  }
  ++inWindow_;
  if (leftOut_ > 0) {
    writer_.Write(common::Severity::kWarn,
                  common::Format("WARN Main %d more errors are in the message log only.", leftOut_));
    leftOut_ = 0;
  }
  writer_.Write(common::Severity::kError, text);
}

}  // namespace vostrel::cmd
