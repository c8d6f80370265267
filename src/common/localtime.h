// Calendar fields of a point in time, in the local time zone or in UTC, and
// the time stamp that starts every console and log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace vostrel::common {

using SystemTime = std::chrono::system_clock::time_point;

// Calendar fields of the second that holds `t` (rounded down, so that
// 23:59:59.9 stays on its day).
std::tm LocalFields(SystemTime t);
std::tm UtcFields(SystemTime t);

// Seconds east of UTC of the local time zone at `t`.
long UtcOffsetSeconds(SystemTime t);

// "YYYY.MM.DD hh:mm:ss" of the fields.
std::string FormatStamp(const std::tm& fields);

// "YYYY-MM-DD" of the fields.
std::string FormatDay(const std::tm& fields);

// A Windows file time (100 ns since 1601-01-01 UTC) as a point in time,
// and back.
SystemTime FromFileTime(uint64_t fileTime);
uint64_t ToFileTime(SystemTime t);

// "YYYY-MM-DDThh:mm:ss" (ISO 8601, without zone) of the fields.
std::string FormatIsoSeconds(const std::tm& fields);

}  // namespace vostrel::common
