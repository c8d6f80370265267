/*
 * Reads a file in blocks of up to 64 KiB until read returns 0, so its size need not be known
 * beforehand.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/file.h"

namespace vostrel::common {

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::FromErrno("open", path, errno));
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal came before any data was read, so nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(Error::FromErrno("read", path, err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace vostrel::common
