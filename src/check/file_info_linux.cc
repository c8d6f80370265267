#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "check/file_info.h"

namespace vostrel::check {
namespace {

common::SystemTime ToTime(const statx_timestamp& ts) {
  return common::SystemTime(std::chrono::duration_cast<common::SystemTime::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace

bool Creation::Same(const Creation& other) const {
  // The identity decides too where birth times exist: they come from a
  // coarse clock, and a file replaced within one tick keeps the old one.
  if (device != other.device || inode != other.inode) return false;
  return !(hasBirth && other.hasBirth) || time == other.time;
}

common::Result<FileInfo> StatFile(const std::string& path, bool forceNoBirth) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return std::unexpected(common::Error::FromErrno("stat", path, errno));
  }
  FileInfo info;
  info.exists = true;
  info.regular = S_ISREG(st.stx_mode);
  info.size = static_cast<int64_t>(st.stx_size);
  // A zero birth time is what some file systems report for "unknown".
  info.creation.hasBirth = !forceNoBirth && (st.stx_mask & STATX_BTIME) != 0 &&
                           (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
  info.creation.time = ToTime(info.creation.hasBirth ? st.stx_btime : st.stx_mtime);
  info.creation.device = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  info.creation.inode = st.stx_ino;
  return info;
}

std::string FormatLocalTime(common::SystemTime t) {
  std::tm f = common::LocalFields(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                        f.tm_hour, f.tm_min, f.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  long offset = f.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
  return out + std::string(buf, static_cast<size_t>(n));
}

}  // namespace vostrel::check
