// The Event Log API of Windows, loaded from wevtapi.dll on first use.
#include <windows.h>

#include <mutex>

#include "common/os/shared_library.h"
#include "common/os/win32.h"
#include "common/utf16.h"
#include "winapi/evt_api.h"

namespace vostrel::winapi {
namespace {

// The functions called, declared here from their documented signatures.
using EvtCreateRenderContextFn = HANDLE(WINAPI*)(DWORD, LPCWSTR*, DWORD);
using EvtQueryFn = HANDLE(WINAPI*)(HANDLE, LPCWSTR, LPCWSTR, DWORD);
using EvtNextFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE*, DWORD, DWORD, DWORD*);
using EvtRenderFn = BOOL(WINAPI*)(HANDLE, HANDLE, DWORD, DWORD, PVOID, DWORD*, DWORD*);
using EvtOpenPublisherMetadataFn = HANDLE(WINAPI*)(HANDLE, LPCWSTR, LPCWSTR, LCID, DWORD);
using EvtFormatMessageFn = BOOL(WINAPI*)(HANDLE, HANDLE, DWORD, DWORD, PVOID, DWORD, DWORD, LPWSTR, DWORD*);
using EvtCloseFn = BOOL(WINAPI*)(HANDLE);

// Windows has a 16-bit wchar_t, so UTF-16 units can be viewed through the cast without a copy. The
// pointer belongs to the string and is good only while that string lives unchanged.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The calls pass through one to one; handles cross the interface as integers and are cast back
// here. Where a method has an err parameter, it is written only on failure and otherwise keeps its
// old content, so callers must look at the result first. GetLastError has to follow the failed
// call directly, because another API call on the thread may replace the code.
class WindowsEvtApi final : public EvtApi {
 public:
  // Names are looked up at run time and nothing compares an alias with the function behind it, so
  // the type of each member must match the signature exactly.
  explicit WindowsEvtApi(common::SharedLibrary& lib) {
    lib.Resolve("EvtCreateRenderContext", createRenderContext_);
    lib.Resolve("EvtQuery", query_);
    lib.Resolve("EvtNext", next_);
    lib.Resolve("EvtRender", render_);
    lib.Resolve("EvtOpenPublisherMetadata", openPublisherMetadata_);
    lib.Resolve("EvtFormatMessage", formatMessage_);
    lib.Resolve("EvtClose", close_);
  }

  Handle EvtCreateRenderContext(uint32_t flags, uint32_t& err) override {
    // No value paths are given, so the flags alone must say which properties the context renders.
    HANDLE h = createRenderContext_(0, nullptr, flags);
    if (h == nullptr) err = GetLastError();
    return reinterpret_cast<Handle>(h);
  }
  Handle EvtQuery(const std::u16string& path, const std::u16string& query, uint32_t flags, uint32_t& err) override {
    // A null session means the local computer.
    HANDLE h = query_(nullptr, W(path), W(query), flags);
    if (h == nullptr) err = GetLastError();
    return reinterpret_cast<Handle>(h);
  }
  bool EvtNext(Handle rs, uint32_t size, Handle* events, uint32_t timeoutMs, uint32_t& returned,
               uint32_t& err) override {
    // DWORD and uint32_t are distinct types of the same width, so the API gets a local to write to
    // and the count is copied out.
    DWORD got = 0;
    // The API writes straight into the caller's array, which works only because Handle is as wide
    // as HANDLE; size counts elements, not bytes.
    BOOL ok = next_(reinterpret_cast<HANDLE>(rs), size, reinterpret_cast<HANDLE*>(events), timeoutMs, 0, &got);
    returned = got;
    // False is also how the end of the results arrives, with ERROR_NO_MORE_ITEMS in err.
    if (!ok) err = GetLastError();
    return ok;
  }
  bool EvtRender(Handle context, Handle fragment, uint32_t flags, uint32_t bytes, void* buffer, uint32_t& used,
                 uint32_t& count, uint32_t& err) override {
    DWORD u = 0, c = 0;
    BOOL ok =
        render_(reinterpret_cast<HANDLE>(context), reinterpret_cast<HANDLE>(fragment), flags, bytes, buffer, &u, &c);
    // Both numbers are handed out before success is checked: when the buffer is too small, used
    // carries the size in bytes that a second call needs.
    used = u;
    count = c;
    if (!ok) err = GetLastError();
    return ok;
  }
  Handle EvtOpenPublisherMetadata(const std::u16string& publisher) override {
    // Null session, null log file and locale 0 select the local computer, its registered
    // publishers and the thread's locale. There is no err here, so a failure shows only as a zero
    // handle.
    return reinterpret_cast<Handle>(openPublisherMetadata_(nullptr, W(publisher), nullptr, 0, 0));
  }
  bool EvtFormatMessage(Handle publisher, Handle event, uint32_t flags, uint32_t units, char16_t* buffer,
                        uint32_t& used, uint32_t& err) override {
    DWORD u = 0;
    // Message id 0 and no insert values leave the event handle to supply both. The size is in
    // UTF-16 units, unlike the bytes of EvtRender: a buffer of 512 units takes 1024 bytes.
    BOOL ok = formatMessage_(reinterpret_cast<HANDLE>(publisher), reinterpret_cast<HANDLE>(event), 0, 0, nullptr, flags,
                             units, reinterpret_cast<LPWSTR>(buffer), &u);
    used = u;
    if (!ok) err = GetLastError();
    return ok;
  }
  void EvtClose(Handle h) override { close_(reinterpret_cast<HANDLE>(h)); }
  std::string ErrorText(uint32_t err) override { return common::WindowsErrorText(err); }

 private:
  EvtCreateRenderContextFn createRenderContext_ = nullptr;
  EvtQueryFn query_ = nullptr;
  EvtNextFn next_ = nullptr;
  EvtRenderFn render_ = nullptr;
  EvtOpenPublisherMetadataFn openPublisherMetadata_ = nullptr;
  EvtFormatMessageFn formatMessage_ = nullptr;
  EvtCloseFn close_ = nullptr;
};

}  // namespace

common::Result<EvtApi*> LoadEvtApi() { return common::LoadForever<WindowsEvtApi, EvtApi>("wevtapi.dll"); }

}  // namespace vostrel::winapi
