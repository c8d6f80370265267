// A shared library opened at run time, for the optional parts of the agent
// that most hosts never need mapped (libcurl, expat). POSIX only.
#pragma once

#include <dlfcn.h>

#include <string>

#include "common/error.h"

namespace vostrel::common {

class SharedLibrary {
 public:
  // The error names the library and why it cannot be opened.
  static Result<SharedLibrary> Open(const char* soname);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&&) = delete;
  // Closes the library unless Keep() was called.
  ~SharedLibrary();

  // Points `slot` at the function `name`; the first one missing is
  // remembered for Resolved().
  template <class F>
  void Resolve(const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(handle_, name));
    if (slot == nullptr && missing_.empty()) missing_ = name;
  }
  // Fails with "failed load <soname>: no function <name>" when one was
  // missing.
  Status Resolved() const;
  // Leaves the library loaded for the life of the process.
  void Keep() { handle_ = nullptr; }

 private:
  SharedLibrary(const char* soname, void* handle) : soname_(soname), handle_(handle) {}

  const char* soname_;
  void* handle_;
  std::string missing_;
};

}  // namespace vostrel::common
