// A stand-in for wevtapi.dll, for the wine checks: wine's own Event Log API
// is a stub. It serves the channels "Application" and "System" with events
// of its own: one every 2 seconds since the DLL was loaded (or since the
// Unix time in VOSTREL_FAKE_EVENTS_FROM, so that events go on across a
// restart of the agent, numbered the same), provider
// "VostrelFake", event id 1000 + n % 3, every third one an Error, the
// others Information, and a message of two lines that needs formatting
// through the publisher's metadata. Built as wevtapi.dll and loaded in the
// test prefix with a native DLL override, so the agent's real binding
// (src/winapi/evt_windows.cc) runs against it.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kNoMoreItems = 259;
constexpr DWORD kInsufficientBuffer = 122;
constexpr DWORD kChannelNotFound = 15007;
constexpr wchar_t kProvider[] = L"VostrelFake";
constexpr int64_t kSecond = 10'000'000;  // FILETIME units

struct Event {
  uint64_t record;
  uint64_t created;  // FILETIME
  uint16_t id;
  uint8_t level;
};

enum class Kind { kContext, kResultSet, kEvent, kPublisher };

struct Object {
  Kind kind;
  std::vector<Event> events;  // result set: what is left to hand out
  Event event{};              // event
};

uint64_t Now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint64_t g_loaded = 0;

// "*[System[TimeCreated[@SystemTime>='2024-03-05T10:15:30.1234567Z']]]"
bool ParseSince(const wchar_t* query, uint64_t& since) {
  const wchar_t* at = wcsstr(query, L"@SystemTime>='");
  if (at == nullptr) return false;
  SYSTEMTIME st{};
  unsigned fraction = 0;
  int y, mo, d, h, mi, s;
  if (swscanf(at + 14, L"%d-%d-%dT%d:%d:%d.%7uZ", &y, &mo, &d, &h, &mi, &s, &fraction) != 7) return false;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  since = ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) + fraction;
  return true;
}

std::wstring MessageOf(const Event& e) {
  wchar_t buf[128];
  swprintf(buf, 128, L"Disk C: is %u%% full\r\n\tevent %llu", static_cast<unsigned>(80 + e.record % 20),
           static_cast<unsigned long long>(e.record));
  return buf;
}

}  // namespace

extern "C" {

__declspec(dllexport) HANDLE WINAPI EvtCreateRenderContext(DWORD, LPCWSTR*, DWORD) {
  return new Object{Kind::kContext, {}, {}};
}

__declspec(dllexport) HANDLE WINAPI EvtQuery(HANDLE, LPCWSTR path, LPCWSTR query, DWORD) {
  if (path == nullptr || (wcscmp(path, L"Application") != 0 && wcscmp(path, L"System") != 0)) {
    SetLastError(kChannelNotFound);
    return nullptr;
  }
  auto* rs = new Object{Kind::kResultSet, {}, {}};
  uint64_t since = 0;
  if (query == nullptr || !ParseSince(query, since)) return rs;  // no time: nothing matches
  uint64_t now = Now();
  for (uint64_t n = 0;; ++n) {
    uint64_t created = g_loaded + n * 2 * kSecond;
    if (created > now) break;
    if (created < since) continue;
    rs->events.push_back(
        Event{n + 1, created, static_cast<uint16_t>(1000 + n % 3), static_cast<uint8_t>(n % 3 == 0 ? 2 : 4)});
  }
  return rs;
}

__declspec(dllexport) BOOL WINAPI EvtNext(HANDLE resultSet, DWORD size, HANDLE* events, DWORD, DWORD, DWORD* returned) {
  auto* rs = static_cast<Object*>(resultSet);
  *returned = 0;
  if (rs->events.empty()) {
    SetLastError(kNoMoreItems);
    return FALSE;
  }
  while (*returned < size && !rs->events.empty()) {
    events[(*returned)++] = new Object{Kind::kEvent, {}, rs->events.front()};
    rs->events.erase(rs->events.begin());
  }
  return TRUE;
}

// The system properties as EVT_VARIANTs (16 bytes each), the provider's
// name after them in the same buffer.
__declspec(dllexport) BOOL WINAPI EvtRender(HANDLE, HANDLE fragment, DWORD, DWORD bufferSize, PVOID buffer, DWORD* used,
                                            DWORD* count) {
  const Event& e = static_cast<Object*>(fragment)->event;
  constexpr DWORD kProperties = 18;
  DWORD need = kProperties * 16 + sizeof kProvider;
  *used = need;
  *count = kProperties;
  if (bufferSize < need || buffer == nullptr) {
    SetLastError(kInsufficientBuffer);
    return FALSE;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  std::memset(out, 0, need);
  auto put = [&](int index, uint64_t value, uint32_t type) {
    std::memcpy(out + index * 16, &value, 8);
    uint32_t one = 1;
    std::memcpy(out + index * 16 + 8, &one, 4);
    std::memcpy(out + index * 16 + 12, &type, 4);
  };
  unsigned char* name = out + kProperties * 16;
  std::memcpy(name, kProvider, sizeof kProvider);
  put(0, reinterpret_cast<uintptr_t>(name), 1);  // provider name, string
  put(2, e.id, 6);                               // event id, UInt16
  put(4, e.level, 4);                            // level, Byte
  put(8, e.created, 17);                         // time created, FileTime
  put(9, e.record, 10);                          // record id, UInt64
  return TRUE;
}

__declspec(dllexport) HANDLE WINAPI EvtOpenPublisherMetadata(HANDLE, LPCWSTR publisher, LPCWSTR, LCID, DWORD) {
  if (publisher == nullptr || wcscmp(publisher, kProvider) != 0) return nullptr;
  return new Object{Kind::kPublisher, {}, {}};
}

__declspec(dllexport) BOOL WINAPI EvtFormatMessage(HANDLE, HANDLE event, DWORD, DWORD, PVOID, DWORD, DWORD bufferSize,
                                                   LPWSTR buffer, DWORD* used) {
  std::wstring text = MessageOf(static_cast<Object*>(event)->event);
  *used = static_cast<DWORD>(text.size() + 1);
  if (bufferSize < *used || buffer == nullptr) {
    SetLastError(kInsufficientBuffer);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI EvtClose(HANDLE h) {
  delete static_cast<Object*>(h);
  return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_loaded = Now();
    char from[32];
    DWORD n = GetEnvironmentVariableA("VOSTREL_FAKE_EVENTS_FROM", from, sizeof from);
    if (n > 0 && n < sizeof from) {
      // 100-ns intervals between 1601-01-01 and 1970-01-01.
      g_loaded = std::strtoull(from, nullptr, 10) * kSecond + 116444736000000000ull;
    }
  }
  return TRUE;
}

}  // extern "C"
