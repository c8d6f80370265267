// The file system as the agent uses it: an open file as a move-only owner of
// its descriptor, and the few operations on paths that the logs, the
// log-file checks and the configuration loader need. One implementation per
// platform (file_posix.cc, file_windows.cc); paths are UTF-8 everywhere.
//
// Files are opened so that other programs may still write, rename and
// delete them: the agent never stands in the way of a log rotation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/localtime.h"

namespace vostrel::common {

struct FileStat {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  int64_t size = 0;
  SystemTime modified{};
  // The file's identity: by path on POSIX, by an open file (File::Stat)
  // on Windows too; 0 where unknown.
  uint64_t device = 0;
  uint64_t inode = 0;
  // Hard links to the file (1 where the system does not tell).
  uint64_t links = 1;
  // Permission bits where the system has them (0 elsewhere).
  uint32_t mode = 0;
  // The owner's user id where the system has one (0 elsewhere).
  uint32_t owner = 0;

  // Whether both name the same file; false when the identity is unknown.
  bool SameFile(const FileStat& other) const { return inode != 0 && device == other.device && inode == other.inode; }
};

class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // An existing regular file for reading (anything else is refused, and a
  // FIFO does not block the open).
  static Result<File> OpenRead(const std::string& path);
  // As OpenRead, but a symbolic link (on Windows any reparse point) at the
  // path is refused instead of followed: for a file found by listing a
  // directory, which another user may swap for a link between the listing
  // and the open.
  static Result<File> OpenReadNoLink(const std::string& path);
  // One of the agent's own logs for appending, created when missing. A
  // symbolic link at the path is refused, and so is a file with more than
  // one name (error code EMLINK) or, for a privileged agent, another user's
  // (EPERM). On POSIX the agent's file is made
  // rw-r----- and, for root, of the group adm where it exists.
  static Result<File> OpenAppend(const std::string& path);
  // A regular file of one name for reading and writing at any place,
  // created (rw-r--r--) when missing, never through a symbolic link, for a
  // privileged agent never another user's (EPERM); for lock files.
  static Result<File> OpenLock(const std::string& path);

  bool IsOpen() const;
  const std::string& path() const { return path_; }

  // Up to `buf.size()` bytes from `offset`; 0 at the end of the file.
  Result<size_t> ReadAt(int64_t offset, std::span<char> buf) const;
  // Everything from the start to the end.
  Result<std::string> ReadAll() const;
  // Writes all bytes at the end of the file, or on POSIX none: after a
  // short write (a full disk) the file is cut back to its former length.
  Status Append(std::string_view bytes);
  // Takes an exclusive lock on the file without waiting: false when another
  // process holds it. The lock goes with the descriptor, so the system
  // releases it when the process ends, however it ends. Needs OpenLock.
  Result<bool> TryLock();
  // Replaces the whole content; needs OpenLock.
  Status Rewrite(std::string_view bytes);
  // Information about the open file itself, whatever its path names now.
  Result<FileStat> Stat() const;
  // True when the file was deleted while open (its data goes nowhere).
  bool Deleted() const;
  void Close();

 private:
  enum class Mode { kRead, kReadNoLink, kAppend, kLock };
  static bool Reads(Mode mode) { return mode == Mode::kRead || mode == Mode::kReadNoLink; }
  static Result<File> Open(const std::string& path, Mode mode);
  // Open files checked on what was opened (directory.h).
  friend class Directory;
  friend Result<File> OpenTrustedFile(const std::string& path, std::string_view what);

#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::string path_;
};

// Information by path, following symbolic links; a path that does not exist
// is not an error but comes back with `exists` false.
Result<FileStat> StatPath(const std::string& path);

// Whether anything (also a dangling symbolic link) is at the path.
bool PathExists(const std::string& path);

// Whether the path itself is a symbolic link (on Windows: a reparse point).
bool IsSymbolicLink(const std::string& path);

// Whether the agent may create and change entries at `path` (a directory)
// or write to it (a file), as the system would decide for a write: fails
// with the system's reason (for example a read-only file system). On
// Windows only the read-only attribute is looked at.
Status CheckWritable(const std::string& path);

// The agent's own log at `path` (never through a link) made rw-r----- at
// most: narrowed, never widened. Only files of the agent's own user are
// changed; nothing on Windows, where the folder's rights decide.
Status NarrowLogPermissions(const std::string& path);

// Renames `from` to `to`, replacing a file at `to`.
Status RenameReplacing(const std::string& from, const std::string& to);

Status RemoveFile(const std::string& path);

// Replaces the whole content of the file at `path` so that a crash or a
// power cut leaves either the old content or the new, never a mix: written
// to "<path>.new" (rw------- on POSIX, never through a link), flushed to the
// disk, then renamed over `path`.
Status WriteFileAtomically(const std::string& path, std::string_view bytes);

// The names of the entries of a directory, without "." and "..", unordered.
Result<std::vector<std::string>> ListDirectory(const std::string& dir);

// Creates the directory and every missing parent; both slashes separate on
// Windows, where a drive letter or a share name starts the path. The last
// one is made with the permission bits `mode` (POSIX), its parents rwxr-xr-x.
Status MakeDirectories(const std::string& path, uint32_t mode = 0755);

// The whole content of the file; errors name the operation and the path.
Result<std::string> ReadWholeFile(const std::string& path);

// The working directory, empty when it cannot be determined.
std::string CurrentDirectory();

// The characters that separate the parts of a path: "/", and "\" too on
// Windows.
std::string_view PathSeparators();

// Whether `path` is a drive alone ("Q:"), which names the current folder of
// that drive rather than its root; never on POSIX.
bool IsDriveName(std::string_view path);

// Whether two absolute, normalised paths are spelt alike as this system
// compares names (letters in any case on Windows).
bool SamePathSpelling(std::string_view a, std::string_view b);

// Joins a directory and a name with the platform's separator unless the
// directory already ends with one.
std::string JoinPath(const std::string& dir, std::string_view name);

}  // namespace vostrel::common
