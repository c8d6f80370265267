// A point in time from UTC calendar fields, and a time zone set for the
// length of a test.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vostrel::testing {

inline std::chrono::system_clock::time_point UtcTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  sys_days day = year(y) / month(static_cast<unsigned>(mo)) / std::chrono::day(static_cast<unsigned>(d));
  return system_clock::time_point(day) + hours(h) + minutes(mi) + seconds(s);
}

// The same from the fields of a std::tm (tm_year from 1900, tm_mon from 0).
inline std::chrono::system_clock::time_point UtcTime(const std::tm& f) {
  return UtcTime(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

// Sets TZ (in the POSIX form both C runtimes read, such as "CET-1") and
// restores the previous value at the end of the scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    Set(tz);
  }
  ~ScopedTimeZone() { Set(saved_ ? saved_->c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  static void Set(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    if (tz != nullptr) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }

  std::optional<std::string> saved_;
};

}  // namespace vostrel::testing
