// A file's information from its attribute data. The creation time is the
// file's own: it stays while the file grows and is new for a new file.
#include <windows.h>

#include "check/file_info.h"
#include "common/utf16.h"

namespace vostrel::check {
namespace {

common::SystemTime TimeOf(const FILETIME& ft) {
  return common::FromFileTime((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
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
  info.creation.hasBirth = !forceNoBirth;
  info.creation.time = TimeOf(forceNoBirth ? data.ftLastWriteTime : data.ftCreationTime);
  return info;
}

}  // namespace vostrel::check
