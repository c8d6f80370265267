// The calls of the Performance Data Helper (pdh.dll) that the agent makes,
// as an interface of our own: the real binding on Windows, a fake in tests,
// and the loading error everywhere else.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "winapi/evt_api.h"

namespace vostrel::winapi {

// PDH_FMT_COUNTERVALUE with the double member of its union, its members
// named as Windows names them.
// NOLINTBEGIN(readability-identifier-naming)
struct PdhFmtCounterValue {
  uint32_t CStatus;
  uint32_t padding;
  double Value;
};
// NOLINTEND(readability-identifier-naming)
static_assert(sizeof(PdhFmtCounterValue) == 16);

inline constexpr uint32_t kPdhFmtDouble = 0x00000200;
inline constexpr uint32_t kPdhCstatusValidData = 0;
inline constexpr uint32_t kPdhCstatusNewData = 1;
inline constexpr uint32_t kPdhCstatusInvalidData = 0xC0000BBA;
inline constexpr uint32_t kPdhInvalidData = 0xC0000BC6;

// Each call mirrors the API function of the same name and returns its
// status (0 for success).
class PdhApi {
 public:
  virtual ~PdhApi() = default;
  virtual uint32_t PdhOpenQueryW(Handle& query) = 0;
  virtual uint32_t PdhAddEnglishCounterW(Handle query, const std::u16string& path, Handle& counter) = 0;
  virtual uint32_t PdhCollectQueryData(Handle query) = 0;
  virtual uint32_t PdhGetFormattedCounterValue(Handle counter, uint32_t format, PdhFmtCounterValue& value) = 0;
  virtual uint32_t PdhCloseQuery(Handle query) = 0;
  // FormatMessageW from pdh.dll's message table into a buffer of `size`
  // units; the number of units written, 0 when there is no text.
  virtual uint32_t FormatMessageW(uint32_t code, char16_t* buffer, uint32_t size) = 0;
};

// The library of this system, loaded once on first use; thread-safe. Fails
// with the loading error where there is no pdh.dll.
common::Result<PdhApi*> LoadPdhApi();

}  // namespace vostrel::winapi
