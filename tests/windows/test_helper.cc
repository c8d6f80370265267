// A small program that the Windows tests and the wine checks start as a
// command:
//   args WORD...      prints each word on a line of its own, as received
//   stdin             prints how many bytes standard input held
//   sleep SECONDS     sleeps
//   spawn PIDFILE     starts "sleep 600" as a child, writes the child's
//                     process id to PIDFILE, prints "spawned" and sleeps
//   alive PID         prints "alive" or "gone" for a process id
//   append FILE N     appends N numbered lines to FILE, one every 100 ms
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void PrintTo(DWORD stream, const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
  utf8 += "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

void Print(const std::wstring& text) { PrintTo(STD_OUTPUT_HANDLE, text); }
// Why a mode failed, for the test that reads it.
void PrintError(const std::wstring& text) { PrintTo(STD_ERROR_HANDLE, text); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) Print(L"[" + std::wstring(argv[i]) + L"]");
    return 0;
  }
  if (mode == L"stdin") {
    char buf[4096];
    DWORD n = 0, total = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) total += n;
    Print(L"stdin bytes " + std::to_wstring(total));
    return 0;
  }
  if (mode == L"sleep" && argc == 3) {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])) * 1000);
    return 0;
  }
  if (mode == L"spawn" && argc == 3) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 600";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      PrintError(L"spawn: CreateProcessW failed with error " + std::to_wstring(GetLastError()));
      return 3;
    }
    FILE* f = _wfopen(argv[2], L"w");
    if (f == nullptr) {
      PrintError(L"spawn: cannot write " + std::wstring(argv[2]));
      return 4;
    }
    std::fprintf(f, "%lu\n", pi.dwProcessId);
    std::fclose(f);
    Print(L"spawned");
    Sleep(600 * 1000);
    return 0;
  }
  if (mode == L"alive" && argc == 3) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(_wtoi(argv[2])));
    bool alive = h != nullptr && WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    if (h != nullptr) CloseHandle(h);
    Print(alive ? L"alive" : L"gone");
    return 0;
  }
  if (mode == L"append" && argc == 4) {
    int count = _wtoi(argv[3]);
    for (int i = 1; i <= count; ++i) {
      HANDLE h = CreateFileW(argv[2], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return 5;
      std::string line = "line " + std::to_string(i) + "\r\n";
      DWORD written = 0;
      WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      CloseHandle(h);
      Sleep(100);
    }
    return 0;
  }
  return 2;
}
