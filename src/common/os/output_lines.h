// The output of a command split into lines, for both platforms' process
// runners: the system reads straight into the buffer, then the complete
// lines are handed on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/os/subprocess.h"

namespace vostrel::common {

class OutputLines {
 public:
  explicit OutputLines(bool isStderr) : isStderr_(isStderr) { buf_.resize(kLineBufferStart); }

  // Room to read into; empty when a line has outgrown the buffer, which
  // ends the reading of this stream.
  std::span<char> Space();
  // Takes `n` bytes read into Space() and hands on every complete line.
  void Commit(size_t n, const LineHandler& onLine, int64_t& lines);
  // The end of the stream: an unfinished last line is handed on too.
  void Finish(const LineHandler& onLine, int64_t& lines);

 private:
  void Emit(std::string_view line, const LineHandler& onLine, int64_t& lines);

  bool isStderr_;
  std::vector<char> buf_;
  size_t len_ = 0;
};

}  // namespace vostrel::common
