/*
 * Wraps LoadLibraryExW, GetProcAddress and FreeLibrary: the object owns the module until its
 * destructor frees it, unless the handle was moved away or dropped by Keep.
 */
#include "common/os/shared_library.h"

#include <windows.h>

#include <utility>

#include "common/format.h"
#include "common/os/win32.h"

namespace vostrel::common {

Result<SharedLibrary> SharedLibrary::Open(const char* soname) {
  auto wide = WidePath(soname);
  if (!wide) return std::unexpected(wide.error());
  // From the system directory only: never a planted copy beside the agent.
  HMODULE handle = LoadLibraryExW(wide->c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) return Fail(Format("failed to load %s: %s", soname, WindowsErrorText(GetLastError())));
  // Only the pointer soname is stored, so the string must outlive the object, which still prints
  // it in Resolved.
  return SharedLibrary(soname, reinterpret_cast<void*>(handle));
}

// Nulling the handle in other keeps its destructor from freeing the module this object now owns.
SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : soname_(other.soname_), handle_(std::exchange(other.handle_, nullptr)), missing_(std::move(other.missing_)) {}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

Status SharedLibrary::Resolved() const {
  if (missing_.empty()) return {};
  return Fail(Format("failed to load %s: a function is missing", soname_));
}

}  // namespace vostrel::common
