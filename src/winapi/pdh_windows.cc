// The Performance Data Helper of Windows, loaded from pdh.dll on first use.
#include <windows.h>

#include "common/utf16.h"
#include "winapi/pdh_api.h"

namespace vostrel::winapi {
namespace {

// The functions called, declared here from their documented signatures.
using PdhOpenQueryWFn = LONG(WINAPI*)(LPCWSTR, DWORD_PTR, HANDLE*);
using PdhAddEnglishCounterWFn = LONG(WINAPI*)(HANDLE, LPCWSTR, DWORD_PTR, HANDLE*);
using PdhCollectQueryDataFn = LONG(WINAPI*)(HANDLE);
using PdhGetFormattedCounterValueFn = LONG(WINAPI*)(HANDLE, DWORD, DWORD*, PdhFmtCounterValue*);
using PdhCloseQueryFn = LONG(WINAPI*)(HANDLE);

template <class F>
F Resolve(HMODULE lib, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

class WindowsPdhApi final : public PdhApi {
 public:
  explicit WindowsPdhApi(HMODULE lib)
      : lib_(lib),
        open_(Resolve<PdhOpenQueryWFn>(lib, "PdhOpenQueryW")),
        add_(Resolve<PdhAddEnglishCounterWFn>(lib, "PdhAddEnglishCounterW")),
        collect_(Resolve<PdhCollectQueryDataFn>(lib, "PdhCollectQueryData")),
        value_(Resolve<PdhGetFormattedCounterValueFn>(lib, "PdhGetFormattedCounterValue")),
        close_(Resolve<PdhCloseQueryFn>(lib, "PdhCloseQuery")) {}

  bool complete() const { return open_ && add_ && collect_ && value_ && close_; }

  uint32_t PdhOpenQueryW(Handle& query) override {
    HANDLE h = nullptr;
    auto s = static_cast<uint32_t>(open_(nullptr, 0, &h));
    query = reinterpret_cast<Handle>(h);
    return s;
  }
  uint32_t PdhAddEnglishCounterW(Handle query, const std::u16string& path, Handle& counter) override {
    HANDLE h = nullptr;
    auto s = static_cast<uint32_t>(
        add_(reinterpret_cast<HANDLE>(query), reinterpret_cast<const wchar_t*>(path.c_str()), 0, &h));
    counter = reinterpret_cast<Handle>(h);
    return s;
  }
  uint32_t PdhCollectQueryData(Handle query) override {
    return static_cast<uint32_t>(collect_(reinterpret_cast<HANDLE>(query)));
  }
  uint32_t PdhGetFormattedCounterValue(Handle counter, uint32_t format, PdhFmtCounterValue& value) override {
    return static_cast<uint32_t>(value_(reinterpret_cast<HANDLE>(counter), format, nullptr, &value));
  }
  uint32_t PdhCloseQuery(Handle query) override { return static_cast<uint32_t>(close_(reinterpret_cast<HANDLE>(query))); }
  uint32_t FormatMessageW(uint32_t code, char16_t* buffer, uint32_t size) override {
    return ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, lib_, code, 0,
                            reinterpret_cast<LPWSTR>(buffer), size, nullptr);
  }

 private:
  HMODULE lib_;
  PdhOpenQueryWFn open_;
  PdhAddEnglishCounterWFn add_;
  PdhCollectQueryDataFn collect_;
  PdhGetFormattedCounterValueFn value_;
  PdhCloseQueryFn close_;
};

}  // namespace

common::Result<PdhApi*> LoadPdhApi() {
  // Loaded once, thread-safe, from the system directory only.
  static const common::Result<PdhApi*> loaded = []() -> common::Result<PdhApi*> {
    HMODULE lib = LoadLibraryExW(L"pdh.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (lib == nullptr) return common::Fail("failed to load pdh.dll: Windows error " + std::to_string(GetLastError()));
    static WindowsPdhApi api(lib);
    if (!api.complete()) return common::Fail("failed to load pdh.dll: a function is missing");
    return &api;
  }();
  return loaded;
}

}  // namespace vostrel::winapi
