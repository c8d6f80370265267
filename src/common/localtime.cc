/*
 * Writes calendar fields as zero-padded text and converts between Windows file times and system
 * clock times. The formatters do no zone conversion: they print the fields they get, so the caller
 * chooses local time or UTC.
 */
#include "common/localtime.h"

#include <cstdio>

namespace vostrel::common {
std::string FormatStamp(const std::tm& f) {
  char buf[64];
  // tm counts years from 1900 and months from 0: 124 and 0 print as "2024.01".
  int n = std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                        f.tm_hour, f.tm_min, f.tm_sec);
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

namespace {
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeToUnix = 116444736000000000;
}  // namespace

SystemTime FromFileTime(uint64_t fileTime) {
  int64_t unix100ns = static_cast<int64_t>(fileTime) - kFileTimeToUnix;
  // One interval is 100 ns, so 10,000,000 of them past the 1970 offset give one second after the
  // epoch.
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(unix100ns * 100)));
}

uint64_t ToFileTime(SystemTime t) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // The division drops what is finer than 100 ns: 250 ns after the epoch adds 2 intervals.
  return static_cast<uint64_t>(ns / 100 + kFileTimeToUnix);
}

}  // namespace vostrel::common
