#include "common/localtime.h"

#include <cstdio>

namespace vostrel::common {
namespace {

std::time_t ToTimeT(SystemTime t) {
  // Round down, so that 23:59:59.9 stays on its day.
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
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

std::string FormatStamp(const std::tm& f) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1,
                        f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
  return std::string(buf, static_cast<size_t>(n));
}

std::string FormatDay(const std::tm& f) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace vostrel::common
