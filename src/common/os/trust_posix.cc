#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/format.h"
#include "common/os/trust.h"

namespace vostrel::common {
namespace {

// Why the entry at `path` could be changed by another user, or empty.
std::string Untrusted(const struct stat& st, bool onTheWay) {
  if (st.st_uid != 0) return Sprintf("is owned by user %d, not root", static_cast<int64_t>(st.st_uid));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  if (onTheWay && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return {};
  return (st.st_mode & S_IWOTH) != 0 ? "is writable by every user" : "is writable by its group";
}

}  // namespace

bool RunsAsAdministrator() { return ::geteuid() == 0; }

Status CheckTrusted(const std::string& path, std::string_view what) {
  if (!RunsAsAdministrator()) return {};
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(Error::FromErrno("resolve", path, errno));
  std::string real = resolved;
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return std::unexpected(Error::FromErrno("stat", real, errno));
  if (std::string why = Untrusted(st, false); !why.empty()) {
    std::string shown = real == path ? Sprintf("%q", path) : Sprintf("%q (%q)", path, real);
    return std::unexpected(Error(Sprintf("%s %s %s; a privileged agent reads only what root alone can change", what,
                                         shown, why),
                                 EPERM));
  }
  // Every directory above it: whoever may rename an entry there may swap
  // the file for another.
  for (size_t slash = real.rfind('/'); slash != std::string::npos && slash > 0; slash = real.rfind('/', slash - 1)) {
    std::string dir = real.substr(0, slash);
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(Error::FromErrno("stat", dir, errno));
    if (std::string why = Untrusted(st, true); !why.empty()) {
      return std::unexpected(Error(Sprintf("%s %q lies in directory %q, which %s; a privileged agent reads only what "
                                           "root alone can change",
                                           what, path, dir, why),
                                   EPERM));
    }
  }
  if (::stat("/", &st) == 0) {
    if (std::string why = Untrusted(st, true); !why.empty()) {
      return std::unexpected(Error(Sprintf("%s %q lies under /, which %s", what, path, why), EPERM));
    }
  }
  return {};
}

}  // namespace vostrel::common
