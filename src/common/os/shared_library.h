// A shared library opened at run time: on Linux the optional parts of the
// agent that most hosts never need mapped (libcurl, expat), on Windows the
// system's event-log and performance-counter libraries.
#pragma once

#include <string>

#include "common/error.h"

namespace vostrel::common {

class SharedLibrary {
 public:
  // The error names the library and why it cannot be opened. On Windows
  // only the system directory is searched.
  static Result<SharedLibrary> Open(const char* soname);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&&) = delete;
  // Closes the library unless Keep() was called.
  ~SharedLibrary();

  // Points `slot` at the function `name`; the first one missing is
  // remembered for Resolved().
  template <class F>
  void Resolve(const char* name, F& slot) {
    slot = reinterpret_cast<F>(Symbol(name));
    if (slot == nullptr && missing_.empty()) missing_ = name;
  }
  // Fails with "failed load <soname>: no function <name>" when one was
  // missing.
  Status Resolved() const;
  // The system's handle of the library (a HMODULE on Windows).
  void* native() const { return handle_; }
  // Leaves the library loaded for the life of the process.
  void Keep() { handle_ = nullptr; }

 private:
  SharedLibrary(const char* soname, void* handle) : soname_(soname), handle_(handle) {}
  void* Symbol(const char* name) const;

  const char* soname_;
  void* handle_;
  std::string missing_;
};

// Opens `name` once for the life of the process and builds one `Api` on it
// (its constructor resolves the functions through the library); every call
// returns the same, thread-safe. One library per `Api` type.
template <class Api, class Interface>
Result<Interface*> LoadForever(const char* name) {
  static const Result<Interface*> kLoaded = [name]() -> Result<Interface*> {
    auto lib = SharedLibrary::Open(name);
    if (!lib) return std::unexpected(lib.error());
    static Api api(*lib);
    if (auto resolved = lib->Resolved(); !resolved) return std::unexpected(resolved.error());
    lib->Keep();
    return &api;
  }();
  return kLoaded;
}

}  // namespace vostrel::common
