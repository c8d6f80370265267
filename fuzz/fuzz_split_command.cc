// The command splitter: any text, no crash, and words never hold a blank
// that was outside quotes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "check/command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto words = vostrel::check::SplitCommand(text);
  bool quotes = text.find('"') != std::string_view::npos || text.find('\'') != std::string_view::npos;
  for (const auto& w : words) {
    if (!quotes && (w.empty() || w.find(' ') != std::string::npos)) std::abort();
  }
  return 0;
}
