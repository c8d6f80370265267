// A point in time from UTC calendar fields, for tests.
#pragma once

#include <chrono>
#include <ctime>

namespace vostrel::testing {

inline std::chrono::system_clock::time_point UtcTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm f{};
  f.tm_year = y - 1900;
  f.tm_mon = mo - 1;
  f.tm_mday = d;
  f.tm_hour = h;
  f.tm_min = mi;
  f.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&f));
}

}  // namespace vostrel::testing
