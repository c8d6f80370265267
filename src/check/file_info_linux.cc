#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "check/file_info.h"

namespace vostrel::check {
namespace {

common::SystemTime ToTime(const statx_timestamp& ts) {
  return common::SystemTime(std::chrono::duration_cast<common::SystemTime::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace

common::Result<FileInfo> StatFile(const std::string& path, bool forceNoBirth) {
  struct statx st{};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return std::unexpected(common::Error::FromErrno("stat", path, errno));
  }
  FileInfo info;
  info.exists = true;
  info.regular = S_ISREG(st.stx_mode);
  info.size = static_cast<int64_t>(st.stx_size);
  // A zero birth time is what some file systems report for "unknown".
  info.creation.hasBirth =
      !forceNoBirth && (st.stx_mask & STATX_BTIME) != 0 && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
  info.creation.time = ToTime(info.creation.hasBirth ? st.stx_btime : st.stx_mtime);
  // Encoded as stat() and an open file give it, so that both compare.
  info.creation.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  info.creation.inode = st.stx_ino;
  return info;
}

}  // namespace vostrel::check
