/*
 * Opens a library with dlopen and owns the handle until the destructor closes it; a null handle
 * marks an object that was moved from or told to keep the library loaded.
 */
#include "common/os/shared_library.h"

#include <dlfcn.h>

#include <utility>

#include "common/format.h"

namespace vostrel::common {

Result<SharedLibrary> SharedLibrary::Open(const char* soname) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols out of later lookups.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Fail(Format("failed load %s: %s", soname, why != nullptr ? why : "unknown error"));
  }
  return SharedLibrary(soname, handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : soname_(other.soname_), handle_(std::exchange(other.handle_, nullptr)), missing_(std::move(other.missing_)) {}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

Status SharedLibrary::Resolved() const {
  if (missing_.empty()) return {};
  return Fail(Format("failed load %s: no function %s", soname_, missing_));
}

}  // namespace vostrel::common
