/*
 * Asks Win32 about the running process; a failed query in CurrentUsage becomes an error with the
 * system's error number, while ComputerName gives an empty string.
 */
#include <windows.h>
#include <psapi.h>

#include "common/os/process.h"
#include "common/os/win32.h"

namespace vostrel::common {

int64_t CurrentProcessId() { return GetCurrentProcessId(); }

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) return {};
  // On success size holds the length without the terminator, so the view ends exactly at the name.
  return NarrowText(std::wstring_view(name, size));
}

// The process heap decommits large free blocks by itself.
void ReturnFreeMemory() {}

Result<ProcessUsage> CurrentUsage() {
  ProcessUsage usage;
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  // The kernel32 entry point: no psapi.dll to load.
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
    return Fail("GetProcessMemoryInfo: error " + std::to_string(GetLastError()));
  }
  usage.residentKiB = static_cast<int64_t>(memory.WorkingSetSize / 1024);
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    return Fail("GetProcessTimes: error " + std::to_string(GetLastError()));
  }
  auto ticks = [](const FILETIME& t) {
    // FILETIME counts units of 100 ns in two 32-bit halves: high 0 and low 10,000,000 give
    // 1,000,000,000 ns, one second.
    return std::chrono::nanoseconds(((static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100);
  };
  usage.cpu = ticks(kernel) + ticks(user);
  return usage;
}

}  // namespace vostrel::common
