// The service binding of Windows: the control dispatcher, the control
// handler and the status reports, around the portable handler `service`.
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <string>

#include "cmd/service.h"
#include "common/os/win32.h"
#include "common/utf16.h"

namespace vostrel::cmd {
namespace {

constexpr wchar_t kServiceName[] = L"vostrel";

// What ServiceMain needs: the dispatcher calls it without a context, so
// runService leaves it here once, before the dispatcher starts.
struct Context {
  const cmd::Args* args;
  RunFunction run;
  std::function<void(const ServiceStatus&)> observe;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::string name;  // as the manager started the service, for its settings
  ServiceEvents events;
  std::mutex mu;
  ServiceStatus current{ServiceState::kStartPending, 0, 0, 0};
};
Context* g_context = nullptr;

void Report(Context& ctx, const ServiceStatus& s, DWORD win32Exit = NO_ERROR, DWORD specificExit = 0) {
  {
    std::lock_guard lock(ctx.mu);
    ctx.current = s;
  }
  if (ctx.observe) ctx.observe(s);
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = static_cast<DWORD>(s.state);
  status.dwControlsAccepted = s.accepts;
  status.dwWin32ExitCode = win32Exit;
  status.dwServiceSpecificExitCode = specificExit;
  status.dwWaitHint = s.waitHintMs;
  status.dwCheckPoint = s.checkPoint;
  SetServiceStatus(ctx.handle, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* ctx = static_cast<Context*>(context);
  ServiceStatus current;
  {
    std::lock_guard lock(ctx->mu);
    current = ctx->current;
  }
  ctx->events.Request({control, current});
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  Context& ctx = *g_context;
  // An installer may name the service otherwise; the first argument is the
  // name it was started under.
  ctx.name = argc > 0 && argv[0] != nullptr ? common::ToUtf8(reinterpret_cast<const char16_t*>(argv[0])) : "vostrel";
  ctx.handle = RegisterServiceCtrlHandlerExW(kServiceName, &Handler, &ctx);
  if (ctx.handle == nullptr) return;
  ServiceHandler handler(*ctx.args, ctx.run);
  ServiceExit exit = handler.Execute(ctx.events, [&ctx](const ServiceStatus& s) { Report(ctx, s); });
  // The manager records a service-specific code with the Windows code 1066.
  Report(ctx, {ServiceState::kStopped, 0, 0, 0}, exit.serviceSpecific ? ERROR_SERVICE_SPECIFIC_ERROR : exit.exitCode,
         exit.serviceSpecific ? exit.exitCode : 0);
}

}  // namespace

std::string RunningServiceName() { return g_context != nullptr ? g_context->name : std::string(); }

bool IsService() {
  // The service manager (services.exe) starts every service process, so a
  // process whose parent is services.exe is a service; anything else runs
  // in a console. Asking the dispatcher instead would block a console start.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD self = GetCurrentProcessId(), parent = 0;
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found = true;
      break;
    }
  }
  bool result = false;
  if (found) {
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
      if (entry.th32ProcessID == parent) {
        result = _wcsicmp(entry.szExeFile, L"services.exe") == 0;
        break;
      }
    }
  }
  CloseHandle(snap);
  return result;
}

void RunService(const cmd::Args& args, common::Clock&, RunFunction run,
                std::function<void(const ServiceStatus&)> observe) {
  // Relative paths (the default configuration places, "../log") are taken
  // from the executable's directory, not from where the manager starts us.
  std::wstring exe = common::ExecutablePath();
  size_t slash = exe.find_last_of(L"\\/");
  if (slash != std::wstring::npos) SetCurrentDirectoryW(exe.substr(0, slash).c_str());
  Context ctx;
  ctx.args = &args;
  ctx.run = std::move(run);
  ctx.observe = std::move(observe);
  g_context = &ctx;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), &ServiceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherW(table);  // an error here is ignored: the process ends with code 0
  g_context = nullptr;
}

}  // namespace vostrel::cmd
