#include "common/os/output_lines.h"

#include <algorithm>
#include <cstring>

namespace vostrel::common {

std::span<char> OutputLines::Space() {
  if (len_ == buf_.size()) {
    if (buf_.size() >= kLineBufferMax) return {};
    buf_.resize(std::min(buf_.size() * 2, kLineBufferMax));
  }
  return std::span<char>(buf_.data() + len_, buf_.size() - len_);
}

void OutputLines::Commit(size_t n, const LineHandler& onLine, int64_t& lines) {
  size_t scanFrom = len_;
  len_ += n;
  size_t start = 0;
  while (const void* hit = std::memchr(buf_.data() + scanFrom, '\n', len_ - scanFrom)) {
    size_t end = static_cast<size_t>(static_cast<const char*>(hit) - buf_.data());
    Emit(std::string_view(buf_.data() + start, end - start), onLine, lines);
    start = scanFrom = end + 1;
  }
  if (start > 0) {
    std::memmove(buf_.data(), buf_.data() + start, len_ - start);
    len_ -= start;
  }
}

void OutputLines::Finish(const LineHandler& onLine, int64_t& lines) {
  if (len_ > 0) Emit(std::string_view(buf_.data(), len_), onLine, lines);
  len_ = 0;
}

void OutputLines::Emit(std::string_view line, const LineHandler& onLine, int64_t& lines) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++lines;
  onLine(line, isStderr_);
}

}  // namespace vostrel::common
