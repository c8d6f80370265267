// Reading and writing numbers: what ParseFloat accepts, FormatResult writes
// with exactly two decimals, and IsParval never crashes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel::common;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  IsParval(text);
  auto value = ParseFloat(text);
  if (value) {
    std::string written = FormatResult(*value);
    if (!std::isnan(*value) && !std::isinf(*value)) {
      size_t point = written.find('.');
      if (point == std::string::npos || written.size() - point != 3) std::abort();
      // Written and read again, the value is within half a hundredth.
      auto again = ParseFloat(written);
      if (!again ||
          std::fabs(static_cast<double>(*again) - static_cast<double>(*value)) > 0.005 + std::fabs(*value) * 1e-6) {
        std::abort();
      }
    }
  }
  if (size >= sizeof(float)) {
    float f;
    std::memcpy(&f, data, sizeof f);
    FormatResult(f);
  }
  return 0;
}
