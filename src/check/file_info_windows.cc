// A file's information from its attribute data, and its identity (volume
// serial number and file index) from a handle opened for attributes only.
// The identity tells a replaced file: the creation time cannot, since wine
// changes it as a file grows and NTFS gives a file created under a name
// within 15 seconds of its predecessor's removal that predecessor's
// creation time (tunnelling). It stays a hint only where no identity could
// be read.
#include <windows.h>

#include "check/file_info.h"
#include "common/utf16.h"

namespace vostrel::check {
namespace {

common::SystemTime TimeOf(const FILETIME& ft) {
  return common::FromFileTime((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Volume serial number and file index, or false. Shares everything, so a
// writer, a rename or a deletion is never held up by the look.
bool ReadIdentity(const wchar_t* path, Creation& creation) {
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != FALSE;
  CloseHandle(h);
  if (!ok || (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0)) return false;
  creation.device = info.dwVolumeSerialNumber;
  creation.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

common::Result<FileInfo> StatFile(const std::string& path, bool forceNoBirth) {
  auto wide = common::ToUtf16(path);
  if (!wide) return std::unexpected(wide.error());
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(reinterpret_cast<const wchar_t*>(wide->c_str()), GetFileExInfoStandard, &data)) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return FileInfo{};
    return common::Fail("GetFileAttributesEx " + path + ": error " + std::to_string(err));
  }
  FileInfo info;
  info.exists = true;
  info.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  info.size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const bool identified = info.regular && ReadIdentity(reinterpret_cast<const wchar_t*>(wide->c_str()), info.creation);
  info.creation.hasBirth = !forceNoBirth && !identified;
  info.creation.time = TimeOf(forceNoBirth ? data.ftLastWriteTime : data.ftCreationTime);
  return info;
}

}  // namespace vostrel::check
