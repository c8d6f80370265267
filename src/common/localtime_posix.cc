/*
 * Splits a time into calendar fields with localtime_r and gmtime_r, which fill the caller's struct
 * instead of a shared one.
 */
#include <time.h>

#include "common/localtime.h"

namespace vostrel::common {
namespace {

std::time_t ToTimeT(SystemTime t) {
  // A plain cast would round toward zero: half a second before 1970 must give -1, not 0.
  return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

std::tm LocalFields(SystemTime t) {
  std::time_t secs = ToTimeT(t);
  std::tm fields{};
  localtime_r(&secs, &fields);
  return fields;
}

std::tm UtcFields(SystemTime t) {
  std::time_t secs = ToTimeT(t);
  std::tm fields{};
  gmtime_r(&secs, &fields);
  return fields;
}

// The offset includes daylight saving time when it applies at `t`.
long UtcOffsetSeconds(SystemTime t) { return LocalFields(t).tm_gmtoff; }

}  // namespace vostrel::common
