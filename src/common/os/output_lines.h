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

  // Room to read into; never empty. A line that outgrows the largest buffer
  // is dropped from there to its line feed, so the command never blocks on
  // a full pipe and the lines after it are read.
  std::span<char> Space();
  // Takes `n` bytes read into Space() and hands on every complete line.
  void Commit(size_t n, const LineHandler& onLine, CommandOutcome& outcome);
  // The end of the stream: an unfinished last line is handed on too.
  void Finish(const LineHandler& onLine, CommandOutcome& outcome);

 private:
  void Emit(std::string_view line, const LineHandler& onLine, CommandOutcome& outcome);

  bool isStderr_;
  std::vector<char> buf_;
  size_t len_ = 0;
  bool skipping_ = false;  // inside a line too long to keep
};

}  // namespace vostrel::common
