#include <dlfcn.h>

#include <string>
#include <utility>

#include "common/format.h"
#include "config/expat_api.h"

namespace vostrel::config {
namespace {

// The soname of expat's stable interface (libexpat1 on Debian).
constexpr const char* kLibrary = "libexpat.so.1";

template <class F>
void Resolve(void* library, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  if (slot == nullptr && missing.empty()) missing = name;
}

}  // namespace

common::Result<Expat> Expat::Open() {
  Expat expat;
  expat.library_ = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (expat.library_ == nullptr) {
    const char* why = ::dlerror();
    return common::Fail(common::Sprintf("failed load %s: %s", kLibrary, why != nullptr ? why : "unknown error"));
  }
  void* l = expat.library_;
  ExpatApi& api = expat.api_;
  std::string missing;
  Resolve(l, "XML_ParserCreateNS", api.ParserCreateNS, missing);
  Resolve(l, "XML_ParserFree", api.ParserFree, missing);
  Resolve(l, "XML_SetUserData", api.SetUserData, missing);
  Resolve(l, "XML_SetElementHandler", api.SetElementHandler, missing);
  Resolve(l, "XML_SetCharacterDataHandler", api.SetCharacterDataHandler, missing);
  Resolve(l, "XML_SetEntityDeclHandler", api.SetEntityDeclHandler, missing);
  Resolve(l, "XML_SetSkippedEntityHandler", api.SetSkippedEntityHandler, missing);
  Resolve(l, "XML_SetParamEntityParsing", api.SetParamEntityParsing, missing);
  Resolve(l, "XML_Parse", api.Parse, missing);
  Resolve(l, "XML_StopParser", api.StopParser, missing);
  Resolve(l, "XML_GetErrorCode", api.GetErrorCode, missing);
  Resolve(l, "XML_ErrorString", api.ErrorString, missing);
  Resolve(l, "XML_GetCurrentLineNumber", api.GetCurrentLineNumber, missing);
  Resolve(l, "XML_GetCurrentByteIndex", api.GetCurrentByteIndex, missing);
  Resolve(l, "XML_GetCurrentByteCount", api.GetCurrentByteCount, missing);
  if (!missing.empty()) return common::Fail(common::Sprintf("failed load %s: no function %s", kLibrary, missing));
  return expat;
}

Expat::Expat(Expat&& other) noexcept : api_(other.api_), library_(std::exchange(other.library_, nullptr)) {}

Expat::~Expat() {
  if (library_ != nullptr) ::dlclose(library_);
}

}  // namespace vostrel::config
