/*
 * Holds the part of file reading that needs no system call of its own: the openers choose a mode
 * for File::Open, and ReadAll calls ReadAt until it returns 0.
 */
#include "common/os/file.h"

namespace vostrel::common {

Result<File> File::OpenRead(const std::string& path) { return Open(path, Mode::kRead); }

Result<File> File::OpenReadNoLink(const std::string& path) { return Open(path, Mode::kReadNoLink); }

Result<File> File::OpenAppend(const std::string& path) { return Open(path, Mode::kAppend); }

Result<File> File::OpenLock(const std::string& path) { return Open(path, Mode::kLock); }

Result<std::string> File::ReadAll() const {
  std::string content;
  char buf[65536];
  for (;;) {
    // The amount collected is also the next offset, so a short read simply continues there.
    auto n = ReadAt(static_cast<int64_t>(content.size()), buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return content;
    content.append(buf, *n);
  }
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = File::OpenRead(path);
  if (!file) return std::unexpected(file.error());
  return file->ReadAll();
}

}  // namespace vostrel::common
