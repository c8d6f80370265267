// A directory held open, and files reached through it. What the agent reads
// from a place another user might reach (its configuration, its includes,
// its state directory) is checked on what was opened, never on a path that
// is opened again afterwards: a link swapped in between the check and the
// read could otherwise point the read anywhere.
//
// For a privileged agent (root) every directory on the way must be owned by
// root and writable by nobody else (a directory writable by all with the
// sticky bit, /tmp, may be passed through), a symbolic link is followed only
// where such a directory holds it and root owns it, and the entry at the end
// must be root's and writable by nobody else. An unprivileged agent checks
// nothing and lets the system resolve the path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/os/file.h"

namespace vostrel::common {

class Directory {
 public:
  Directory() = default;
  ~Directory() { Close(); }
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The directory at `path`, checked as above. `what` names it in a refusal
  // ("state directory").
  static Result<Directory> Open(const std::string& path, std::string_view what);
  // Likewise, without any check: for listing what is not read yet.
  static Result<Directory> OpenUnchecked(const std::string& path);

  bool IsOpen() const;
  const std::string& path() const { return path_; }
  std::string PathOf(std::string_view name) const { return JoinPath(path_, name); }

  // The names of its entries, without "." and "..", unordered.
  Result<std::vector<std::string>> List() const;
  // Whether an entry of that name is there (a link is not followed).
  bool Has(std::string_view name) const;
  // Its regular file `name` for reading, never through a link, and for a
  // privileged agent only when root owns it and nobody else may write it;
  // `what` names it in a refusal.
  Result<File> OpenFile(std::string_view name, std::string_view what) const;
  // Replaces the whole content of `name` so that a crash or a power cut
  // leaves either the old content or the new: written to "<name>.new"
  // (rw------- on POSIX, never through a link), flushed to the disk, then
  // renamed over `name`. Without `flush` it is not flushed first (on
  // POSIX): a kill still leaves the old content or the new, a power cut
  // may leave the old one or an empty file, for a file written so often
  // that a flush each time would cost more than a lost update.
  Status WriteAtomically(std::string_view name, std::string_view bytes, bool flush = true) const;
  // Removes the entry `name` (never a directory); nothing there is no error.
  Status Remove(std::string_view name) const;
  // Takes an exclusive lock on the directory without waiting: false when
  // another process holds it. Held until the directory is closed; the
  // system lets it go when the process ends, however it ends.
  Result<bool> TryLock();
  void Close();

 private:
#ifdef _WIN32
  bool open_ = false;
  File lock_;
#else
  int fd_ = -1;
#endif
  std::string path_;
};

// The regular file at `path` for reading, reached and checked as a
// Directory is (`what` names it in a refusal: "configuration file"). A
// missing file fails as "stat <path>: ...", another kind of file as "isn't
// regular file".
Result<File> OpenTrustedFile(const std::string& path, std::string_view what);

}  // namespace vostrel::common
