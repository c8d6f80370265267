/*
 * Carries out file access with Win32 calls. Paths arrive as UTF-8 and go through WidePath before
 * the system sees them, so a failed conversion ends an operation early. File::Open turns a mode
 * into access rights and a disposition and checks the handle it got; the other methods work on
 * handle_, where null means closed. Rewrite empties the file and leaves the writing to Append, so
 * the two share the handle's file pointer. Failures carry the code of GetLastError, fetched before
 * a later call can replace it.
 */
#include <windows.h>

#include <cerrno>
#include <utility>

#include "common/os/file.h"
#include "common/os/win32.h"
#include "common/text.h"
#include "common/utf16.h"

namespace vostrel::common {
namespace {

SystemTime TimeOf(const FILETIME& ft) {
  // The two 32-bit halves form one count; the cast comes before the shift because shifting a
  // 32-bit value by 32 is undefined. High 1 and low 5 give 4294967301.
  return common::FromFileTime((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Fields not set here keep their defaults. In particular `inode` stays 0, so SameFile is false for
// a result of StatPath; File::Stat fills the identity in afterwards.
FileStat FromAttributes(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
  FileStat out;
  out.exists = true;
  out.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  out.size = (static_cast<int64_t>(sizeHigh) << 32) | sizeLow;
  out.modified = TimeOf(written);
  return out;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// How much of the path names a root that is never created: "C:", "C:\",
// "\\server\share\", or a leading separator.
size_t RootLength(const std::string& path) {
  // "C:\logs" gives 3 and "C:logs" gives 2: without the separator the rest is relative to the
  // drive's current folder, and only the drive itself is skipped.
  if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // In "\\server\share\x" the separator after the server is at 8 and the one after the share at
    // 14, so the root is 15 characters long and creation starts at "x". A path that ends before
    // that is all root.
    size_t server = path.find_first_of("/\\", 2);
    if (server == std::string::npos) return path.size();
    size_t share = path.find_first_of("/\\", server + 1);
    return share == std::string::npos ? path.size() : share + 1;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

// The source is left at null, so its destructor does not close the handle that now belongs here.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closes the file held so far, whose handle would otherwise be lost. The test above keeps an
    // assignment to itself from closing its own file.
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<File> File::Open(const std::string& path, Mode mode) {
  auto wide = WidePath(path);
  if (!wide) return std::unexpected(wide.error());
  // Appending data only: every write lands at the end, also when another
  // program writes to the same file.
  DWORD access = Reads(mode)             ? GENERIC_READ
                 : mode == Mode::kAppend ? FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES
                                         : GENERIC_READ | GENERIC_WRITE;
  // Reading needs a file that exists. OPEN_ALWAYS creates a missing one but leaves the content of
  // an existing one alone, which both the logs and the lock file need.
  DWORD disposition = Reads(mode) ? OPEN_EXISTING : OPEN_ALWAYS;
  // Opens a reparse point itself instead of what it points to, so that it
  // can be refused below.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (mode == Mode::kReadNoLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // A directory already fails here, since opening one takes FILE_FLAG_BACKUP_SEMANTICS. The share
  // flags let others write, rename and delete while the handle is open.
  HANDLE h = CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, flags, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. Returning before the handle
  // is stored keeps that value out of handle_, where IsOpen would take it for an open file.
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(WindowsError("open", path, GetLastError()));
  File file;
  // From here the File closes the handle on each early return.
  file.handle_ = h;
  if (mode == Mode::kReadNoLink) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return std::unexpected(WindowsError("stat", path, GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return std::unexpected(Error("open " + path + ": a link; the agent does not follow it here", ELOOP));
    }
  }
  // A pipe or a device in a file's place is refused, as on Linux.
  if (GetFileType(h) != FILE_TYPE_DISK) return std::unexpected(Error("open " + path + ": not a regular file", EINVAL));
  file.path_ = path;
  return file;
}

bool File::IsOpen() const { return handle_ != nullptr; }

Result<size_t> File::ReadAt(int64_t offset, std::span<char> buf) const {
  OVERLAPPED at{};
  // The offset travels in two halves: 5 GiB is 0x140000000, so OffsetHigh is 1 and Offset
  // 0x40000000.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  // ReadFile counts in 32 bits, and a plain cast would turn 4 GiB into 0, which looks like the end
  // of the file. At most 1 GiB is read at once; callers must expect fewer bytes than they asked
  // for.
  DWORD want = buf.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buf.size());
  DWORD got = 0;
  if (!ReadFile(handle_, buf.data(), want, &got, &at)) {
    DWORD err = GetLastError();
    // With an explicit offset, reading at or past the end is reported as an error. It becomes the
    // 0 that ends ReadAll.
    if (err == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(WindowsError("read", path_, err));
  }
  return got;
}

// Where the bytes land depends on the handle: at the end of the file after OpenAppend, at the file
// pointer after OpenLock, which Rewrite relies on. Pieces of at most 1 GiB keep the count within
// 32 bits: 2.5 GiB goes out as 1, 1 and 0.5.
Status File::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD want = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data(), want, &written, nullptr)) {
      return std::unexpected(WindowsError("write", path_, GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<bool> File::TryLock() {
  // A range far beyond the content: the locked bytes cannot be read by
  // others, and the content (a process id) must stay readable.
  OVERLAPPED at{};
  // As the high half this puts the single locked byte at offset 2^62; a lock may lie past the end
  // of the file. Processes exclude each other only if they lock the same byte, so the offset must
  // not differ between them.
  at.OffsetHigh = 0x40000000;
  if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  DWORD err = GetLastError();
  // Both codes mean that the lock is held and would have to be waited for, which is an answer and
  // not a failure.
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
  return std::unexpected(WindowsError("lock", path_, err));
}

Status File::Rewrite(std::string_view bytes) {
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the file pointer, so the pointer goes to the start first; ReadAt may have
  // moved it. It stays at 0 for the writes of Append.
  if (!SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) {
    return std::unexpected(WindowsError("truncate", path_, GetLastError()));
  }
  return Append(bytes);
}

Result<FileStat> File::Stat() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_, &info)) {
    return std::unexpected(WindowsError("stat", path_, GetLastError()));
  }
  FileStat out = FromAttributes(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
  // Volume serial number and file index together identify the file, which is what SameFile
  // compares. They come from the open handle, so a rename does not change the answer.
  out.device = info.dwVolumeSerialNumber;
  out.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return out;
}

bool File::Deleted() const {
  FILE_STANDARD_INFO info;
  if (handle_ == nullptr || !GetFileInformationByHandleEx(handle_, FileStandardInfo, &info, sizeof info)) {
    return false;
  }
  // A deleted file can live on while handles to it are open: it is then marked as pending or has
  // no links left. A query that fails counts as not deleted.
  return info.DeletePending || info.NumberOfLinks == 0;
}

void File::Close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
}

Result<FileStat> StatPath(const std::string& path) {
  auto wide = WidePath(path);
  if (!wide) return std::unexpected(wide.error());
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
    DWORD err = GetLastError();
    // The first code means that the last part is missing, the second that a folder on the way is.
    // Both are a plain "not there".
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return FileStat{};
    return std::unexpected(WindowsError("stat", path, err));
  }
  return FromAttributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
}

bool PathExists(const std::string& path) {
  auto wide = WidePath(path);
  // A path that cannot be converted, or whose attributes cannot be read, counts as absent.
  return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsSymbolicLink(const std::string& path) {
  auto wide = WidePath(path);
  if (!wide) return false;
  DWORD attributes = GetFileAttributesW(wide->c_str());
  // GetFileAttributesW describes the link itself and not its target, so the bit is seen here.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Status CheckWritable(const std::string& path) {
  auto wide = WidePath(path);
  if (!wide) return std::unexpected(wide.error());
  DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(WindowsError("write", path, GetLastError()));
  // On a directory the read-only attribute does not stop new entries, so it counts for files only.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(WindowsError("write", path, ERROR_ACCESS_DENIED));
  }
  return {};
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  auto wideFrom = WidePath(from);
  if (!wideFrom) return std::unexpected(wideFrom.error());
  auto wideTo = WidePath(to);
  if (!wideTo) return std::unexpected(wideTo.error());
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // which others could see half done.
  if (!MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(WindowsError("rename", from, GetLastError()));
  }
  return {};
}

Status WriteFileAtomically(const std::string& path, std::string_view bytes) {
  std::string next = path + ".new";
  auto wideNext = WidePath(next);
  if (!wideNext) return std::unexpected(wideNext.error());
  auto wide = WidePath(path);
  if (!wide) return std::unexpected(wide.error());
  HANDLE h = CreateFileW(wideNext->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(WindowsError("create", next, GetLastError()));
  DWORD written = 0;
  // The flush must come before the rename: otherwise a power cut could leave the new name on data
  // that never reached the disk.
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size() && FlushFileBuffers(h);
  // Taken before CloseHandle and DeleteFileW, which may replace the code.
  DWORD err = GetLastError();
  // The handle shares nothing, so the rename below would fail while it is open.
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(wideNext->c_str());
    return std::unexpected(WindowsError("write", next, err));
  }
  // Write-through makes the call return only once the move is on the disk. If it fails, the ".new"
  // file is removed and the old content stays in place.
  if (!MoveFileExW(wideNext->c_str(), wide->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = GetLastError();
    DeleteFileW(wideNext->c_str());
    return std::unexpected(WindowsError("rename", next, err));
  }
  return {};
}

Status NarrowLogPermissions(const std::string&) { return {}; }

Status RemoveFile(const std::string& path) {
  auto wide = WidePath(path);
  if (!wide) return std::unexpected(wide.error());
  if (!DeleteFileW(wide->c_str())) return std::unexpected(WindowsError("remove", path, GetLastError()));
  return {};
}

Result<std::vector<std::string>> ListDirectory(const std::string& dir) {
  // The search takes a pattern, not a folder: "C:\logs" becomes "C:\logs\*".
  auto pattern = WidePath(JoinPath(dir, "*"));
  if (!pattern) return std::unexpected(pattern.error());
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern->c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(WindowsError("open directory", dir, GetLastError()));
  std::vector<std::string> names;
  // FindFirstFileW has already filled in the first entry, so it is used before the next is
  // fetched.
  do {
    std::string name = ToUtf8(reinterpret_cast<const char16_t*>(entry.cFileName));
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

Status MakeDirectories(const std::string& path, uint32_t) {
  // Starting behind the root means that a path which is only a root creates nothing and succeeds.
  size_t pos = RootLength(path);
  while (pos < path.size()) {
    size_t end = path.find_first_of("/\\", pos);
    if (end == std::string::npos) end = path.size();
    // Empty parts are skipped: in "C:\a\\b" the prefix "C:\a" is made, the second separator yields
    // nothing, then the whole path is made.
    if (end > pos) {
      std::string part = path.substr(0, end);
      auto wide = WidePath(part);
      if (!wide) return std::unexpected(wide.error());
      if (!CreateDirectoryW(wide->c_str(), nullptr)) {
        DWORD err = GetLastError();
        // An existing directory may be reported by more than one code, so what counts is whether a
        // directory is there now. `err` was taken first, as this check may replace it.
        if (!IsDirectory(*wide)) return std::unexpected(WindowsError("mkdir", part, err));
      }
    }
    pos = end + 1;
  }
  return {};
}

std::string CurrentDirectory() {
  // Asked with no buffer, the call returns the size with the terminator; the second call returns
  // the length without it. For "C:\x" that is 5, then 4, and only those 4 characters are
  // converted.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring dir(n, L'\0');
  n = GetCurrentDirectoryW(n, dir.data());
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(dir.data()), n));
}

std::string_view PathSeparators() { return "/\\"; }

bool IsDriveName(std::string_view path) { return path.size() == 2 && path[1] == ':'; }

bool SamePathSpelling(std::string_view a, std::string_view b) { return ToLowerAscii(a) == ToLowerAscii(b); }

std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  // After a drive alone no separator is added: "Q:" and "a" give "Q:a", still in the drive's
  // current folder, where "Q:\a" would be in its root.
  if (!path.empty() && !IsSeparator(path.back()) && path.back() != ':') path.push_back('\\');
  path.append(name);
  return path;
}

}  // namespace vostrel::common
