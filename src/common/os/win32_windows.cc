/*
 * Converts between the UTF-8 of the callers and the UTF-16 of the W functions, and turns Windows
 * codes into Errors. Text on its way to UTF-16 goes through WideText, where invalid UTF-8 fails;
 * WideOrEmpty drops that error, while WidePath passes it on. WindowsError takes the code as an
 * argument, so a caller must read GetLastError before another call can overwrite it.
 */
#include <windows.h>

#include <cerrno>

#include "common/os/win32.h"
#include "common/utf16.h"

namespace vostrel::common {

Result<std::wstring> WideText(std::string_view text) {
  auto wide = ToUtf16(text);
  if (!wide) return std::unexpected(wide.error());
  return std::wstring(reinterpret_cast<const wchar_t*>(wide->data()), wide->size());
}

std::wstring WideOrEmpty(std::string_view text) { return WideText(text).value_or(std::wstring()); }

std::string NarrowText(std::wstring_view text) {
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring ExecutablePath() {
  std::wstring exe(32768, L'\0');  // the longest path Windows has
  DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  // A path that does not fit is cut and n equals the buffer size, so that counts as a failure too.
  if (n == 0 || n >= exe.size()) return {};
  exe.resize(n);
  return exe;
}

Result<std::wstring> WidePath(std::string_view path) {
  auto text = WideText(path);
  if (!text) return text;
  std::wstring out = std::move(*text);
  // From 248 characters on (CreateDirectory's limit; MAX_PATH for the rest)
  // the file functions take a path only in its extended form: absolute,
  // normalised, after "\\?\" (or "\\?\UNC\" for a share).
  constexpr size_t kClassicLimit = 248;
  if (out.size() < kClassicLimit || out.starts_with(L"\\\\?\\")) return out;
  DWORD n = GetFullPathNameW(out.c_str(), 0, nullptr, nullptr);
  if (n == 0) return out;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(out.c_str(), n, full.data(), nullptr);
  // The first call's n includes the terminating NUL and the second's does not: a path of 300
  // characters gives 301, then 300. A second n that is not smaller means the path grew in between,
  // so the text goes back as it came.
  if (n == 0 || n >= full.size()) return out;
  full.resize(n);
  // The share's own two backslashes are dropped: \\srv\share\f becomes \\?\UNC\srv\share\f.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string WindowsErrorText(uint32_t code) {
  wchar_t buf[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, 512, nullptr);
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r' || buf[n - 1] == L' ' || buf[n - 1] == L'.')) --n;
  if (n == 0) return "Windows error " + std::to_string(code);
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
}

Error WindowsError(std::string_view op, std::string_view path, uint32_t code) {
  int err = 0;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: err = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: err = EACCES; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: err = EEXIST; break;
    default: err = EIO;
  }
  std::string text(op);
  if (!path.empty()) text.append(" ").append(path);
  text.append(": ").append(WindowsErrorText(code));
  return Error(std::move(text), err);
}

}  // namespace vostrel::common
