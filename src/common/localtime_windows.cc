#include <time.h>

#include "common/localtime.h"

namespace vostrel::common {
namespace {

__time64_t ToTime64(SystemTime t) {
  return static_cast<__time64_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

std::tm LocalFields(SystemTime t) {
  __time64_t secs = ToTime64(t);
  std::tm fields{};
  _localtime64_s(&fields, &secs);
  return fields;
}

std::tm UtcFields(SystemTime t) {
  __time64_t secs = ToTime64(t);
  std::tm fields{};
  _gmtime64_s(&fields, &secs);
  return fields;
}

long UtcOffsetSeconds(SystemTime t) {
  std::tm local = LocalFields(t);
  // The local wall clock read as if it were UTC, minus the instant.
  return static_cast<long>(_mkgmtime64(&local) - ToTime64(t));
}

}  // namespace vostrel::common
