// Date placeholders in arbitrary paths at arbitrary times: detecting and
// expanding never crash, expanding with the detected list equals expanding
// without one, and no expansion adds a "%". (An expansion can complete a
// placeholder that was not there before, as "%LWDN%LWDN0%%" becomes
// "%LWDN0%" on a Monday; it stays unexpanded.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "check/placeholder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel::check;
  int32_t seconds = 0;
  if (size >= sizeof seconds) {
    std::memcpy(&seconds, data, sizeof seconds);
    data += sizeof seconds;
    size -= sizeof seconds;
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = std::chrono::system_clock::from_time_t(seconds);
  auto found = DetectPlaceholders(text);
  std::string out = ReplacePlaceholders(text, found, t);
  if (ReplacePlaceholders(text, std::nullopt, t) != out) std::abort();
  auto percents = [](std::string_view s) { return std::count(s.begin(), s.end(), '%'); };
  if (percents(out) > percents(text)) std::abort();
  return 0;
}
