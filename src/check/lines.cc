#include "check/lines.h"

#include <cstring>
#include <string>
#include <vector>

namespace vostrel::check {
namespace {

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

LinesRead readLines(const common::File& file, int64_t from, int64_t to, bool flushLast,
                    const std::function<void(std::string_view)>& handler) {
  LinesRead out{from, std::nullopt};
  if (from >= to) return out;
  std::vector<char> buf(kFileReadBuffer);
  // The start of a line that did not fit into the buffer.
  std::string carry;
  int64_t at = from;
  while (at < to) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), to - at));
    auto n = file.ReadAt(at, std::span<char>(buf.data(), want));
    if (!n) {
      out.error = n.error();
      return out;
    }
    if (*n == 0) break;  // the file became shorter than the range
    at += static_cast<int64_t>(*n);
    const char* p = buf.data();
    const char* end = p + *n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr) {
        carry.append(p, static_cast<size_t>(end - p));
        break;
      }
      size_t len = static_cast<size_t>(nl + 1 - p);
      if (carry.empty()) {
        handler(TrimLineEnd(std::string_view(p, len)));
      } else {
        carry.append(p, len);
        handler(TrimLineEnd(carry));
        len = carry.size();
        carry.clear();
      }
      out.position += static_cast<int64_t>(len);
      p = nl + 1;
    }
  }
  if (flushLast && !carry.empty()) {
    std::string_view last = carry;
    if (last.back() == '\r') last.remove_suffix(1);
    handler(last);
    out.position += static_cast<int64_t>(carry.size());
  }
  return out;
}

}  // namespace vostrel::check
