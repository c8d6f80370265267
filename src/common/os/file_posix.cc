/*
 * Carries out file access with POSIX system calls. File::Open turns a mode into flags, opens the
 * path and then judges the descriptor with fstat, so its checks hold for the very file that is
 * used later. The other methods work on that descriptor, which the File owns; -1 means closed. The
 * free functions start from a path, and the atomic write is handed on to Directory. Failures are
 * built from errno, which is read or saved before another call can change it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/os/directory.h"
#include "common/os/file.h"

namespace vostrel::common {
namespace {

SystemTime ToTime(const timespec& ts) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                     std::chrono::nanoseconds(ts.tv_nsec)));
}

FileStat FromStat(const struct stat& st) {
  FileStat out;
  out.exists = true;
  out.regular = S_ISREG(st.st_mode);
  out.directory = S_ISDIR(st.st_mode);
  out.size = st.st_size;
  out.modified = ToTime(st.st_mtim);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  out.links = static_cast<uint64_t>(st.st_nlink);
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100640 becomes 0640.
  out.mode = static_cast<uint32_t>(st.st_mode & 07777);
  out.owner = static_cast<uint32_t>(st.st_uid);
  return out;
}

// The group that reads the system's logs on Debian; none when missing.
gid_t LogReadersGroup() {
  group entry;
  group* found = nullptr;
  char buf[1024];
  // A group that does not exist gives 0 with a null `found`, so both are tested. -1 stands for "no
  // group", and Open checks for it before fchown.
  if (::getgrnam_r("adm", &entry, buf, sizeof buf, &found) != 0 || found == nullptr) return static_cast<gid_t>(-1);
  return found->gr_gid;
}

}  // namespace

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
// 0 could not mark a closed file, being a valid descriptor.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<File> File::Open(const std::string& path, Mode mode) {
  // Non-blocking, so a FIFO put in a file's place cannot hang the open; the
  // agent's own logs never follow a link planted in their place.
  int flags = mode == Mode::kRead         ? O_RDONLY
              : mode == Mode::kReadNoLink ? O_RDONLY | O_NOFOLLOW
              : mode == Mode::kAppend     ? O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW
                                          : O_RDWR | O_CREAT | O_NOFOLLOW;
  // The agent's logs may quote what it read from root-only files: the
  // owner writes, its group (adm) reads, nobody else.
  mode_t created = mode == Mode::kAppend ? 0640 : 0644;
  // Owns the descriptor as soon as open succeeds, so each refusal below closes it on return.
  File file;
  do {
    file.fd_ = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, created);
  } while (file.fd_ < 0 && errno == EINTR);
  if (file.fd_ < 0) return std::unexpected(Error::FromErrno("open", path, errno));
  struct stat st;
  if (::fstat(file.fd_, &st) != 0) return std::unexpected(Error::FromErrno("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("open " + path + ": not a regular file", EINVAL));
  if (!Reads(mode) && st.st_nlink != 1) {
    // A second name of another file, planted where the agent writes: the
    // agent would write into that file.
    return std::unexpected(Error("open " + path + ": " + std::to_string(st.st_nlink) +
                                     " hard links to the file; the agent writes only to a file of one name",
                                 EMLINK));
  }
  if (!Reads(mode) && ::geteuid() == 0 && st.st_uid != 0) {
    // Created by another user ahead of the agent: root's lines would go to
    // that user's file, and a lock held on it would keep the agent out.
    return std::unexpected(Error(
        "open " + path + ": owned by user " + std::to_string(st.st_uid) + "; the agent writes only to its own files",
        EPERM));
  }
  if (mode == Mode::kAppend && st.st_uid == ::geteuid()) {
    // Narrowed, never widened: an operator's 0600 stays.
    if (mode_t narrowed = st.st_mode & 0640; narrowed != (st.st_mode & 07777)) {
      // Mode 0664 gives 0640 and is changed; 0600 gives 0600 and never gets here. A failure is
      // ignored, and the log is used with its old bits.
      [[maybe_unused]] int rc = ::fchmod(file.fd_, narrowed);
    }
    if (::geteuid() == 0) {
      if (gid_t readers = LogReadersGroup(); readers != static_cast<gid_t>(-1) && st.st_gid != readers) {
        // -1 as the user id leaves the owner as it is.
        [[maybe_unused]] int rc = ::fchown(file.fd_, static_cast<uid_t>(-1), readers);
      }
    }
  }
  file.path_ = path;
  return file;
}

bool File::IsOpen() const { return fd_ >= 0; }

Result<size_t> File::ReadAt(int64_t offset, std::span<char> buf) const {
  for (;;) {
    // pread takes its own offset and leaves the descriptor's position alone, so reads do not
    // disturb each other.
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), offset);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(Error::FromErrno("read", path_, errno));
  }
}

Status File::Append(std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    // A filling disk may take only a part; the next round sends the rest and meets the actual
    // error.
    ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because fstat and ftruncate may overwrite errno.
      int err = errno;
      // Whole or not at all: a torn record would run into the next one.
      struct stat st;
      if (written > 0 && ::fstat(fd_, &st) == 0 && st.st_size >= static_cast<off_t>(written)) {
        // A file of 100 bytes that took 30 of 50 is now 130 long and is cut to 130 - 30 = 100. The
        // size test above keeps the length from going negative if the file was truncated
        // meanwhile.
        [[maybe_unused]] int rc = ::ftruncate(fd_, st.st_size - static_cast<off_t>(written));
      }
      return std::unexpected(Error::FromErrno("write", path_, err));
    }
    written += static_cast<size_t>(n);
  }
  return {};
}

Result<bool> File::TryLock() {
  for (;;) {
    // flock ties the lock to this opening of the file, not to the process: a second OpenLock of
    // the same path in one process is refused the lock too.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return std::unexpected(Error::FromErrno("lock", path_, errno));
  }
}

Status File::Rewrite(std::string_view bytes) {
  // Cut first, so that a shorter text leaves no tail of the old one. Until the last pwrite a
  // reader may find the file empty or partly written.
  if (::ftruncate(fd_, 0) != 0) return std::unexpected(Error::FromErrno("truncate", path_, errno));
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::FromErrno("write", path_, errno));
    }
    written += static_cast<size_t>(n);
  }
  return {};
}

Result<FileStat> File::Stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(Error::FromErrno("stat", path_, errno));
  return FromStat(st);
}

bool File::Deleted() const {
  struct stat st;
  // Zero links means that no name is left. A file that a log rotation merely renamed still has its
  // link and is not reported.
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close do nothing; by then the number could belong to another open file.
  fd_ = -1;
}

Result<FileStat> StatPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Other failures stay errors, such as a parent that may not be searched (EACCES) or is no
    // directory (ENOTDIR).
    if (errno == ENOENT) return FileStat{};
    return std::unexpected(Error::FromErrno("stat", path, errno));
  }
  return FromStat(st);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Status CheckWritable(const std::string& path) {
  // The effective ids decide, as for the agent's own writes.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return std::unexpected(Error::FromErrno("write", path, errno));
  }
  return {};
}

Status NarrowLogPermissions(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::FromErrno("open", path, errno));
  struct stat st;
  int rc = 0;
  if (::fstat(fd, &st) != 0) {
    rc = -1;
  } else if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777 & ~0640) != 0) {
    // Reached only with a bit outside 0640 set: 0644 has 0004 and becomes 0640.
    rc = ::fchmod(fd, st.st_mode & 0640);
  }
  // close may set errno, so the reason for a failed fstat or fchmod is kept first.
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(Error::FromErrno("chmod", path, err));
  return {};
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(Error::FromErrno("rename", from, errno));
  return {};
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(Error::FromErrno("remove", path, errno));
  return {};
}

Status WriteFileAtomically(const std::string& path, std::string_view bytes) {
  // Splits the path for Directory: "/a/b" gives "/a" and "b", "/b" gives "/" and "b", a bare "b"
  // gives "." and "b".
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".")
                    : slash == 0               ? std::string("/")
                                               : path.substr(0, slash);
  auto opened = Directory::OpenUnchecked(dir);
  if (!opened) return std::unexpected(opened.error());
  return opened->WriteAtomically(slash == std::string::npos ? path : path.substr(slash + 1), bytes);
}

Result<std::vector<std::string>> ListDirectory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(Error::FromErrno("open directory", dir, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    // Points into an entry that the next readdir may overwrite; emplace_back makes the copy that
    // is returned.
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

Status MakeDirectories(const std::string& path, uint32_t mode) {
  // Each slash ends a prefix to create: "/a/b" makes "/a" with 0755, then "/a/b" with `mode`.
  // Starting at 1 skips the root's slash.
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    std::string part = path.substr(0, pos);
    mode_t made = pos == std::string::npos || pos + 1 == path.size() ? static_cast<mode_t>(mode) : 0755;
    if (!part.empty() && ::mkdir(part.c_str(), made) != 0) {
      int err = errno;
      struct stat st;
      // A directory already there, also behind a link or just made by another process, counts as
      // success. The error reported is mkdir's, not stat's.
      if (err != EEXIST || ::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::unexpected(Error::FromErrno("mkdir", part, err));
      }
    }
    if (pos == std::string::npos) return {};
  }
}

std::string CurrentDirectory() {
  std::string dir(4096, '\0');
  if (::getcwd(dir.data(), dir.size()) == nullptr) return {};
  // getcwd ends the text with a NUL; the unused rest of the buffer goes. A path too long for the
  // buffer gives the empty result above.
  dir.resize(dir.find('\0'));
  return dir;
}

std::string_view PathSeparators() { return "/"; }

bool IsDriveName(std::string_view) { return false; }

bool SamePathSpelling(std::string_view a, std::string_view b) { return a == b; }

std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  // With an empty `dir` no slash is added, which would move a relative name to the root.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace vostrel::common
