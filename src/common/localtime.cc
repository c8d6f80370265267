#include "common/localtime.h"

#include <cstdio>

namespace vostrel::common {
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

std::string FormatIsoSeconds(const std::tm& f) {
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                        f.tm_hour, f.tm_min, f.tm_sec);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace vostrel::common
