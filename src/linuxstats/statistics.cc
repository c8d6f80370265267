/*
 * Splits kernel text into lines and fields and reduces clock times to whole seconds. The pieces
 * are views into the caller's text, which must outlive them.
 */
#include "linuxstats/statistics.h"

namespace vostrel::linuxstats {

std::vector<std::string_view> Lines(std::string_view text, bool keepEnds) {
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    // Blank lines are kept as entries, but a final line feed adds none: "a\n\nb\n" gives "a", ""
    // and "b".
    lines.push_back(text.substr(pos, (keepEnds && nl != std::string_view::npos ? end + 1 : end) - pos));
    pos = end + 1;
  }
  return lines;
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    // Leading and trailing white space yields no empty field.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

int64_t UnixSeconds(common::SystemTime t) {
  // Floor rounds down before the epoch too: half a second before it is -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace vostrel::linuxstats
