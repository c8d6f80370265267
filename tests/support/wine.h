// Whether the tests run under wine, which lacks a few behaviours of
// Windows; a test that depends on one says what it leaves out.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace vostrel::testing {

inline bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace vostrel::testing
