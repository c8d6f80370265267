/*
 * Opens directories and files as descriptors and reaches entries relative to them, so a later
 * rename of the path does not redirect the work. Directory::Open and OpenTrustedFile go through
 * OpenChecked, which lets the system resolve the path or, for a privileged agent, runs
 * TrustedWalk. The walk keeps a queue of names still to visit and one open directory, whose owner
 * and mode were checked before its entries are used. A Descriptor owns the result until release
 * hands it to a Directory or File, so early returns close it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>

#include "common/format.h"
#include "common/os/directory.h"
#include "common/os/trust.h"

namespace vostrel::common {
namespace {

constexpr const char* kOnlyRoot = "a privileged agent reads only what root alone can change";
// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

// Sole owner of a file descriptor, -1 meaning none. Construction makes no system call, so callers
// can still read errno of the open whose result they wrapped.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Repeats a call that a signal interrupted; other failures return with errno as the call left it.
int Retry(const auto& call) {
  int rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// Why the entry could be changed by another user, or empty. A directory on
// the way may be writable by all when it is sticky: nobody but root can
// rename or remove root's entries there.
std::string Untrusted(const struct stat& st, bool onTheWay) {
  if (st.st_uid != 0) return Format("is owned by user %d, not root", static_cast<int64_t>(st.st_uid));
  // For example, 0755 passes here, 1777 passes only for a directory on the way, 0775 is refused
  // for its group and 0777 for every user.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  if (onTheWay && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return {};
  return (st.st_mode & S_IWOTH) != 0 ? "is writable by every user" : "is writable by its group";
}

// "/a/b" gives "/a"; "/a" and "/" give "/". This only names the parent in messages: the directory
// itself is opened through "..".
std::string Parent(const std::string& dir) {
  size_t slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : dir.substr(0, slash);
}

// Puts the names in front of those still waiting and drops the empty ones that doubled or trailing
// slashes make. With "b", "c" waiting, a link target "../x" gives "..", "x", "b", "c".
void Split(std::string_view path, std::deque<std::string>& into) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  into.insert(into.begin(), parts.begin(), parts.end());
}

// Walks `path` from the root directory, one entry at a time, opening each
// directory before looking into it and checking what was opened: nothing
// read at the end can come from a place another user could change, however
// the entries are swapped while it walks.
class TrustedWalk {
 public:
  TrustedWalk(const std::string& path, std::string_view what) : path_(path), what_(what) {}

  Result<Descriptor> Open(bool wantDirectory) {
    std::string full = path_;
    // A relative path is joined to the working directory, so that the directories above it are
    // checked too.
    if (full.empty() || full[0] != '/') {
      std::string cwd = CurrentDirectory();
      if (cwd.empty()) return std::unexpected(Error::FromErrno("resolve", path_, errno ? errno : ENOENT));
      full = path_.empty() ? cwd : JoinPath(cwd, path_);
    }
    std::deque<std::string> parts;
    Split(full, parts);
    if (auto root = EnterRoot(); !root) return std::unexpected(root.error());
    int links = 0;
    while (!parts.empty()) {
      std::string name = std::move(parts.front());
      parts.pop_front();
      const bool last = parts.empty();
      if (name == ".") {
        if (last) return Finish(wantDirectory);
        continue;
      }
      // The parent is opened from the directory now held and checked like any other. At the root,
      // ".." stays at the root.
      if (name == "..") {
        if (auto up = Enter(Descriptor(Retry([&] { return ::openat(dir_.get(), "..", kDirFlags); })), Parent(at_));
            !up) {
          return std::unexpected(up.error());
        }
        if (last) return Finish(wantDirectory);
        continue;
      }
      struct stat st;
      // This look only chooses the route. If the entry is swapped before the openat below,
      // O_NOFOLLOW rejects a link, and fstat judges whatever was really opened.
      if (::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(Error::FromErrno("stat", path_, errno));
      }
      std::string entry = JoinPath(at_, name);
      if (S_ISLNK(st.st_mode)) {
        // The directory holding it was checked when it was entered; the
        // link must be root's too (a sticky directory lets users add some).
        if (st.st_uid != 0) {
          return Refuse(Format("%s %q goes through the link %q, which is owned by user %d, not root; %s", what_, path_,
                               entry, static_cast<int64_t>(st.st_uid), kOnlyRoot));
        }
        // Counted over the whole walk, so links that point at each other end with ELOOP at the
        // 41st instead of looping forever.
        if (++links > kMaxLinks) return std::unexpected(Error::FromErrno("open", path_, ELOOP));
        auto target = ReadLink(name, entry);
        if (!target) return std::unexpected(target.error());
        // The target's names take the link's place. A relative target goes on from dir_, still the
        // directory that holds the link; an absolute one starts again at the root, which is
        // checked again.
        Split(*target, parts);
        if (target->starts_with('/')) {
          if (auto root = EnterRoot(); !root) return std::unexpected(root.error());
        }
        // A target of slashes alone adds no names, so the root just entered may be the end.
        if (parts.empty()) return Finish(wantDirectory);
        continue;
      }
      if (last) return OpenLast(name, entry, wantDirectory);
      if (!S_ISDIR(st.st_mode)) return std::unexpected(Error::FromErrno("open", path_, ENOTDIR));
      if (auto in = Enter(Descriptor(Retry([&] { return ::openat(dir_.get(), name.c_str(), kDirFlags); })), entry);
          !in) {
        return std::unexpected(in.error());
      }
    }
    // Reached only when the path held no names at all, as with "/".
    return Finish(wantDirectory);
  }

 private:
  static constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

  Status EnterRoot() {
    return Enter(Descriptor(Retry([] { return ::open("/", kDirFlags); })), "/");
  }

  // Makes `fd` (the directory `at`) the one whose entries come next, once
  // it is known that only root can change them.
  Status Enter(Descriptor fd, std::string at) {
    if (fd.get() < 0) return std::unexpected(Error::FromErrno("open", at, errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::FromErrno("stat", at, errno));
    // The check comes before the assignments: dir_ and at_ change together, and a refused
    // directory never becomes the current one.
    if (std::string why = Untrusted(st, true); !why.empty()) {
      return Refuse(Format("%s %q lies in directory %q, which %s; %s", what_, path_, at, why, kOnlyRoot));
    }
    dir_ = std::move(fd);
    at_ = std::move(at);
    return {};
  }

  Result<std::string> ReadLink(const std::string& name, const std::string& entry) {
    // readlinkat cuts a long target without an error and adds no terminating null. A completely
    // filled buffer therefore counts as too long, and 4095 bytes is the longest target accepted.
    std::string target(4096, '\0');
    ssize_t n = ::readlinkat(dir_.get(), name.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(Error::FromErrno("read link", entry, errno));
    if (static_cast<size_t>(n) >= target.size())
      return std::unexpected(Error::FromErrno("read link", entry, ENAMETOOLONG));
    target.resize(static_cast<size_t>(n));
    return target;
  }

  Result<Descriptor> OpenLast(const std::string& name, const std::string& entry, bool wantDirectory) {
    // Non-blocking, so a FIFO in a file's place cannot hang the open.
    int flags = wantDirectory ? kDirFlags : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Descriptor fd(Retry([&] { return ::openat(dir_.get(), name.c_str(), flags); }));
    if (fd.get() < 0) return std::unexpected(Error::FromErrno("open", path_, errno));
    return Checked(std::move(fd), entry, wantDirectory);
  }

  // The walk ended on a directory already entered ("/", ".", "..").
  Result<Descriptor> Finish(bool wantDirectory) {
    // Opening "." gives the caller a descriptor separate from dir_. The check that follows is
    // stricter than the one on entry: "/tmp/." with mode 1777 may be passed through but is refused
    // as the end.
    Descriptor fd(Retry([&] { return ::openat(dir_.get(), ".", kDirFlags); }));
    if (fd.get() < 0) return std::unexpected(Error::FromErrno("open", path_, errno));
    return Checked(std::move(fd), at_, wantDirectory);
  }

  // Every successful walk ends here. Type, owner and mode are read from the open descriptor, so
  // the entry checked is the one handed out.
  Result<Descriptor> Checked(Descriptor fd, const std::string& entry, bool wantDirectory) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::FromErrno("stat", path_, errno));
    if (wantDirectory && !S_ISDIR(st.st_mode)) return std::unexpected(Error::FromErrno("open", path_, ENOTDIR));
    if (!wantDirectory && !S_ISREG(st.st_mode)) return Fail("isn't regular file");
    if (std::string why = Untrusted(st, false); !why.empty()) {
      // The resolved place is added when it differs from the path given, as after a link, so that
      // the message points at the entry to correct.
      std::string shown = entry == path_ ? Format("%q", path_) : Format("%q (%q)", path_, entry);
      return Refuse(Format("%s %s %s; %s", what_, shown, why, kOnlyRoot));
    }
    return fd;
  }

  // No system call failed in a refusal, so EPERM is supplied as its error code.
  static std::unexpected<Error> Refuse(std::string message) {
    return std::unexpected(Error(std::move(message), EPERM));
  }

  // path_ and what_ refer to the caller's text, which must outlive the walk.
  const std::string& path_;
  const std::string_view what_;
  Descriptor dir_;
  // The path of dir_ with links resolved, since only real directories are entered.
  std::string at_;
};

// Without the checks: the system resolves the path.
Result<Descriptor> OpenPlain(const std::string& path, bool wantDirectory) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the type check below then refuses.
  int flags = wantDirectory ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  Descriptor fd(Retry([&] { return ::open(path.c_str(), flags); }));
  if (fd.get() < 0) {
    // A missing entry is reported as "stat", the same word the checked walk uses for it.
    return std::unexpected(Error::FromErrno(errno == ENOENT ? "stat" : "open", path, errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::FromErrno("stat", path, errno));
  if (!wantDirectory && !S_ISREG(st.st_mode)) return Fail("isn't regular file");
  return fd;
}

Result<Descriptor> OpenChecked(const std::string& path, std::string_view what, bool wantDirectory) {
  if (!RunsAsAdministrator()) return OpenPlain(path, wantDirectory);
  return TrustedWalk(path, what).Open(wantDirectory);
}

}  // namespace

// The source is left with -1, so its destructor closes nothing.
Directory::Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor also gives up a lock taken through it.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<Directory> Directory::Open(const std::string& path, std::string_view what) {
  auto fd = OpenChecked(path, what, true);
  if (!fd) return std::unexpected(fd.error());
  Directory dir;
  // Ownership moves here; with get, the Descriptor would close the fd on return while the
  // Directory still used it.
  dir.fd_ = fd->release();
  dir.path_ = path;
  return dir;
}

Result<Directory> Directory::OpenUnchecked(const std::string& path) {
  auto fd = OpenPlain(path, true);
  if (!fd) return std::unexpected(fd.error());
  Directory dir;
  dir.fd_ = fd->release();
  dir.path_ = path;
  return dir;
}

bool Directory::IsOpen() const { return fd_ >= 0; }

void Directory::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::vector<std::string>> Directory::List() const {
  // A description of its own: reading the entries moves its offset.
  int fd = Retry([&] { return ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return std::unexpected(Error::FromErrno("open directory", path_, errno));
  // On success the stream owns fd and closedir closes it. On failure fd must be closed here, with
  // errno saved first because close may change it.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return std::unexpected(Error::FromErrno("open directory", path_, err));
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// A dangling link counts as present. False covers every failure of the look, not just a missing
// entry.
bool Directory::Has(std::string_view name) const {
  struct stat st;
  return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Checks only the entry itself: the directory was checked by Open, or not at all by OpenUnchecked.
Result<File> Directory::OpenFile(std::string_view name, std::string_view what) const {
  std::string path = PathOf(name);
  Descriptor fd(
      Retry([&] { return ::openat(fd_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
  if (fd.get() < 0) return std::unexpected(Error::FromErrno(errno == ENOENT ? "stat" : "open", path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::FromErrno("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("open " + path + ": not a regular file", EINVAL));
  if (RunsAsAdministrator()) {
    if (std::string why = Untrusted(st, false); !why.empty()) {
      return std::unexpected(Error(Format("%s %q %s; %s", what, path, why, kOnlyRoot), EPERM));
    }
  }
  File file;
  file.fd_ = fd.release();
  file.path_ = std::move(path);
  return file;
}

Status Directory::WriteAtomically(std::string_view name, std::string_view bytes, bool flush) const {
  // The new file sits in the same directory because rename cannot cross file systems. Its name is
  // fixed, so writers of the same name must take turns: a second one would unlink the first one's
  // unfinished file.
  std::string next = std::string(name) + ".new";
  std::string shown = PathOf(next);
  // A leftover of a crash is ours: it goes first, so that O_EXCL holds.
  ::unlinkat(fd_, next.c_str(), 0);
  Descriptor fd(
      Retry([&] { return ::openat(fd_, next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
  if (fd.get() < 0) return std::unexpected(Error::FromErrno("create", shown, errno));
  // The error code comes in as an argument, since the close and unlink here may overwrite errno.
  auto fail = [&](const char* operation, int err) {
    fd.reset();
    ::unlinkat(fd_, next.c_str(), 0);
    return std::unexpected(Error::FromErrno(operation, shown, err));
  };
  // A short write continues where it stopped: 4 of 10 bytes written leave 6 for the next turn. A
  // write of 0 sets no errno, so it fails as ENOSPC instead of looping. Empty content skips the
  // loop and leaves an empty file.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write", n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (flush && ::fsync(fd.get()) != 0) return fail("fsync", errno);
  fd.reset();
  if (::renameat(fd_, next.c_str(), fd_, std::string(name).c_str()) != 0) return fail("rename", errno);
  return {};
}

Status Directory::Remove(std::string_view name) const {
  // With flags 0, unlinkat refuses a directory.
  if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(Error::FromErrno("remove", PathOf(name), errno));
  }
  return {};
}

// The lock belongs to this open descriptor, so the separate one that List opens and closes does
// not disturb it. A second Directory opened on the same path gets false, even within this process.
Result<bool> Directory::TryLock() {
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return std::unexpected(Error::FromErrno("lock", path_, errno));
  }
}

Result<File> OpenTrustedFile(const std::string& path, std::string_view what) {
  auto fd = OpenChecked(path, what, false);
  if (!fd) return std::unexpected(fd.error());
  File file;
  file.fd_ = fd->release();
  // Keeps the path as given, even when links led the walk elsewhere.
  file.path_ = path;
  return file;
}

}  // namespace vostrel::common
