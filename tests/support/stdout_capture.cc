/*
 * Points descriptor 1 at an unlinked temporary file, then restores it and returns the file's
 * contents.
 */
#include "support/stdout_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace vostrel::testing {

StdoutCapture::StdoutCapture() {
  // Text buffered before the capture must still go to the old output.
  fflush(stdout);
  char name[] = "/tmp/vostrel-stdout-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp");
  unlink(name);
  saved_ = dup(STDOUT_FILENO);
  dup2(file_, STDOUT_FILENO);
}

std::string StdoutCapture::Take() {
  if (file_ < 0) return {};
  fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  std::string text;
  char buf[4096];
  // pread takes its own offset, because the writes left the file's offset at the end.
  for (off_t off = 0;;) {
    ssize_t n = pread(file_, buf, sizeof buf, off);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    off += n;
  }
  close(file_);
  file_ = -1;
  return text;
}

}  // namespace vostrel::testing
