// A directory is its path, and its files are opened by path. A privileged
// agent reads a configuration file or directory only when the administrators
// alone may change it and the folder that holds it (common/os/trust.h).
#include <cerrno>
#include <utility>

#include "common/os/directory.h"
#include "common/os/trust.h"

namespace vostrel::common {
namespace {

constexpr std::string_view kLockName = "vostrel.lock";

Result<Directory> OpenExisting(const std::string& path) {
  auto st = StatPath(path);
  if (!st) return std::unexpected(st.error());
  if (!st->exists) return std::unexpected(Error::FromErrno("stat", path, ENOENT));
  if (!st->directory) return std::unexpected(Error::FromErrno("open", path, ENOTDIR));
  return Directory();
}

}  // namespace

Directory::Directory(Directory&& other) noexcept
    : open_(std::exchange(other.open_, false)), lock_(std::move(other.lock_)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    Close();
    open_ = std::exchange(other.open_, false);
    lock_ = std::move(other.lock_);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<Directory> Directory::Open(const std::string& path, std::string_view what) {
  auto dir = OpenUnchecked(path);
  if (!dir || !RunsAsAdministrator()) return dir;
  if (auto rights = CheckRights(path, nullptr, what); !rights) return std::unexpected(rights.error());
  if (auto rights = CheckFolderOf(path, what); !rights) return std::unexpected(rights.error());
  return dir;
}

Result<Directory> Directory::OpenUnchecked(const std::string& path) {
  auto dir = OpenExisting(path);
  if (!dir) return dir;
  dir->open_ = true;
  dir->path_ = path;
  return dir;
}

bool Directory::IsOpen() const { return open_; }

void Directory::Close() {
  lock_.Close();
  open_ = false;
}

Result<std::vector<std::string>> Directory::List() const { return ListDirectory(path_); }

bool Directory::Has(std::string_view name) const { return PathExists(PathOf(name)); }

Result<File> Directory::OpenFile(std::string_view name, std::string_view) const {
  std::string path = PathOf(name);
  if (IsSymbolicLink(path)) return std::unexpected(Error("open " + path + ": a link", EINVAL));
  return File::OpenRead(path);
}

Status Directory::WriteAtomically(std::string_view name, std::string_view bytes, bool) const {
  return WriteFileAtomically(PathOf(name), bytes);
}

Status Directory::Remove(std::string_view name) const {
  std::string path = PathOf(name);
  if (!PathExists(path)) return {};
  return RemoveFile(path);
}

Result<bool> Directory::TryLock() {
  // A directory cannot be locked here: a file in it stands for it.
  auto file = File::OpenLock(PathOf(kLockName));
  if (!file) return std::unexpected(file.error());
  auto taken = file->TryLock();
  if (taken && *taken) lock_ = std::move(*file);
  return taken;
}

Result<File> OpenTrustedFile(const std::string& path, std::string_view what) {
  auto st = StatPath(path);
  if (!st) return std::unexpected(st.error());
  if (!st->exists) return std::unexpected(Error::FromErrno("stat", path, ENOENT));
  if (!st->regular) return Fail("isn't regular file");
  auto file = File::OpenRead(path);
  if (!file || !RunsAsAdministrator()) return file;
  // The rights of what was opened, not of what the path names a moment
  // later.
  if (auto rights = CheckRights(path, file->handle_, what); !rights) return std::unexpected(rights.error());
  if (auto rights = CheckFolderOf(path, what); !rights) return std::unexpected(rights.error());
  return file;
}

}  // namespace vostrel::common
