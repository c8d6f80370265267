// The Performance Data Helper of Windows, loaded from pdh.dll on first use.
#include <windows.h>

#include "common/os/shared_library.h"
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

// PDH functions return their status directly, so GetLastError plays no part. The status is a
// signed LONG, and an error such as 0xC0000BC6 is negative in it; the cast to uint32_t restores
// the bit pattern that the constants in pdh_api.h are compared with.
class WindowsPdhApi final : public PdhApi {
 public:
  // The module handle is kept beside the resolved functions because FormatMessageW needs it to
  // find the message table; this class does not free it.
  explicit WindowsPdhApi(common::SharedLibrary& lib) : lib_(static_cast<HMODULE>(lib.native())) {
    lib.Resolve("PdhOpenQueryW", open_);
    lib.Resolve("PdhAddEnglishCounterW", add_);
    lib.Resolve("PdhCollectQueryData", collect_);
    lib.Resolve("PdhGetFormattedCounterValue", value_);
    lib.Resolve("PdhCloseQuery", close_);
  }

  uint32_t PdhOpenQueryW(Handle& query) override {
    // Starting from null gives the caller a zero handle when the call fails without writing one.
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
    // PDH fills value through our own struct, so its layout must stay that of
    // PDH_FMT_COUNTERVALUE. The null declines the counter's type.
    return static_cast<uint32_t>(value_(reinterpret_cast<HANDLE>(counter), format, nullptr, &value));
  }
  uint32_t PdhCloseQuery(Handle query) override {
    return static_cast<uint32_t>(close_(reinterpret_cast<HANDLE>(query)));
  }
  uint32_t FormatMessageW(uint32_t code, char16_t* buffer, uint32_t size) override {
    // The leading :: reaches the Windows function; without it the name would find this method.
    // Inserts are ignored because no arguments are passed for placeholders such as %1 in the text.
    return ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, lib_, code, 0,
                            reinterpret_cast<LPWSTR>(buffer), size, nullptr);
  }

 private:
  HMODULE lib_;
  PdhOpenQueryWFn open_ = nullptr;
  PdhAddEnglishCounterWFn add_ = nullptr;
  PdhCollectQueryDataFn collect_ = nullptr;
  PdhGetFormattedCounterValueFn value_ = nullptr;
  PdhCloseQueryFn close_ = nullptr;
};

}  // namespace

common::Result<PdhApi*> LoadPdhApi() { return common::LoadForever<WindowsPdhApi, PdhApi>("pdh.dll"); }

}  // namespace vostrel::winapi
