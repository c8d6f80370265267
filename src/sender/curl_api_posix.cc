#include <dlfcn.h>

#include "common/format.h"
#include "sender/curl_api.h"

namespace vostrel::sender {
namespace {

// The soname of libcurl's stable interface (libcurl4-openssl on Debian).
constexpr const char* kLibrary = "libcurl.so.4";

template <class F>
bool Resolve(void* library, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

}  // namespace

common::Status OpenCurl(CurlApi& api) {
  // Never closed: the table is used until the process ends.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return common::Fail(common::Sprintf("failed load %s: %s", kLibrary, why != nullptr ? why : "unknown error"));
  }
  std::string missing;
  Resolve(library, "curl_global_init", api.global_init, missing);
  Resolve(library, "curl_easy_init", api.easy_init, missing);
  Resolve(library, "curl_easy_cleanup", api.easy_cleanup, missing);
  Resolve(library, "curl_easy_reset", api.easy_reset, missing);
  Resolve(library, "curl_easy_setopt", api.easy_setopt, missing);
  Resolve(library, "curl_easy_perform", api.easy_perform, missing);
  Resolve(library, "curl_easy_getinfo", api.easy_getinfo, missing);
  Resolve(library, "curl_easy_strerror", api.easy_strerror, missing);
  Resolve(library, "curl_slist_append", api.slist_append, missing);
  Resolve(library, "curl_slist_free_all", api.slist_free_all, missing);
  if (!missing.empty()) return common::Fail(common::Sprintf("failed load %s: no function %s", kLibrary, missing));
  return {};
}

}  // namespace vostrel::sender
