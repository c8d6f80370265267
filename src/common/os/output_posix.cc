/*
 * Repeats write because one call may take only part of the bytes, and tries again when a signal
 * interrupts it.
 */
#include "common/os/output.h"

#include <unistd.h>

#include <cerrno>

namespace vostrel::common {

void WriteStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace vostrel::common
