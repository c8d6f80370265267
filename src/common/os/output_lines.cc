#include "common/os/output_lines.h"

#include <algorithm>
#include <cstring>

namespace vostrel::common {

std::span<char> OutputLines::Space() {
  if (len_ == buf_.size()) {
    if (buf_.size() >= kLineBufferMax) {
      // No line feed in the whole buffer: the line is too long to keep.
      len_ = 0;
      skipping_ = true;
    } else {
      buf_.resize(std::min(buf_.size() * 2, kLineBufferMax));
    }
  }
  return std::span<char>(buf_.data() + len_, buf_.size() - len_);
}

void OutputLines::Commit(size_t n, const LineHandler& onLine, CommandOutcome& outcome) {
  size_t scanFrom = len_;
  len_ += n;
  size_t start = 0;
  while (const void* hit = std::memchr(buf_.data() + scanFrom, '\n', len_ - scanFrom)) {
    size_t end = static_cast<size_t>(static_cast<const char*>(hit) - buf_.data());
    if (skipping_) {
      // The end of the skipped line; counted once, where it ends.
      skipping_ = false;
      ++outcome.longLines;
    } else {
      Emit(std::string_view(buf_.data() + start, end - start), onLine, outcome);
    }
    start = scanFrom = end + 1;
  }
  if (skipping_) {
    len_ = 0;  // still inside the long line: nothing of it is kept
  } else if (start > 0) {
    std::memmove(buf_.data(), buf_.data() + start, len_ - start);
    len_ -= start;
  }
}

void OutputLines::Finish(const LineHandler& onLine, CommandOutcome& outcome) {
  if (skipping_) {
    ++outcome.longLines;
  } else if (len_ > 0) {
    Emit(std::string_view(buf_.data(), len_), onLine, outcome);
  }
  len_ = 0;
  skipping_ = false;
}

void OutputLines::Emit(std::string_view line, const LineHandler& onLine, CommandOutcome& outcome) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++outcome.lines;
  onLine(line, isStderr_);
}

}  // namespace vostrel::common
