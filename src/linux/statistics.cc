/*
 * Stateless helpers that read a whole file into a string, split text into words and turn a time
 * point into whole seconds.
 */
#include "linux/statistics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vostrel::linux {

common::Result<std::string> ReadWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(common::Error::FromErrno("open", path, errno));
  std::string content;
  char buf[16384];
  for (;;) {
    // Reads until end of file without asking for a size first, because files under /proc report a
    // size of 0. A read interrupted by a signal is repeated.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so it is saved first.
      int err = errno;
      ::close(fd);
      return std::unexpected(common::Error::FromErrno("read", path, err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// The views point into text, which must outlive them. Runs of blanks yield no empty words.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

int64_t UnixSeconds(common::SystemTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace vostrel::linux
