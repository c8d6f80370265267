// Reads and changes the running service's own settings through the
// service manager: the image path (QueryServiceConfigW, ChangeServiceConfigW)
// and the failure actions (QueryServiceConfig2W, ChangeServiceConfig2W).
#include <windows.h>

#include <string>
#include <vector>

#include "cmd/service.h"
#include "cmd/service_settings.h"
#include "common/format.h"
#include "common/os/unique_handle.h"
#include "common/os/win32.h"
#include "common/utf16.h"

namespace vostrel::cmd {
namespace {

// Service handles need CloseServiceHandle rather than CloseHandle, and a failed open yields null,
// hence the empty value.
struct ServiceHandleTraits {
  using Type = SC_HANDLE;
  static constexpr Type kEmpty = nullptr;
  static void Close(Type h) { CloseServiceHandle(h); }
};
using ServiceHandle = common::UniqueHandle<ServiceHandleTraits>;

std::string Narrow(const wchar_t* text) { return text == nullptr ? std::string() : common::NarrowText(text); }

std::string LastErrorText() { return common::WindowsErrorText(GetLastError()); }

// The buffer QueryServiceConfig(2)W fills: asked once for its size.
template <class Query>
std::vector<unsigned char> QueryBuffer(Query query) {
  // The first call has no room and is expected to fail, leaving the size in needed; the second
  // fills a buffer of that size. An empty result means that a query failed. The size comes from
  // the call because strings and arrays lie behind the structure in the same block, and the
  // structure's pointers are good only while the buffer lives.
  DWORD needed = 0;
  query(nullptr, 0, &needed);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return {};
  std::vector<unsigned char> buffer(needed);
  if (!query(buffer.data(), needed, &needed)) return {};
  return buffer;
}

void MendImagePath(SC_HANDLE service, const std::string& name, common::MessageSink& log) {
  std::vector<unsigned char> buffer = QueryBuffer([service](unsigned char* data, DWORD size, DWORD* needed) {
    return QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(data), size, needed);
  });
  if (buffer.empty()) {
    log.Message(common::Format("WARN Main Cannot read the settings of service %s: %s", name, LastErrorText()));
    return;
  }
  const std::wstring exe = common::ExecutablePath();
  // Without the executable's own path there is nothing to compare, so the setting stays as it is.
  if (exe.empty()) return;
  const std::string imagePath = Narrow(reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data())->lpBinaryPathName);
  // With a blank in the executable's path, C:\My Apps\a.exe -x becomes "C:\My Apps\a.exe" -x: the
  // arguments stay outside the quotes. A path already quoted gives nothing, so later starts change
  // nothing more.
  std::optional<std::string> quoted = QuotedImagePath(imagePath, Narrow(exe.c_str()));
  if (!quoted) return;
  std::wstring wideQuoted = common::WideOrEmpty(*quoted);
  // SERVICE_NO_CHANGE and the null pointers keep every other setting, among them start type,
  // account and password.
  if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, wideQuoted.c_str(),
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    log.Message(
        common::Format("WARN Main Cannot quote the executable's path of service %s: %s", name, LastErrorText()));
    return;
  }
  log.Message(common::Format("INFO Main Quoted the executable's path of service %s: %s", name, *quoted));
}

void MendFailureActions(SC_HANDLE service, const std::string& name, common::MessageSink& log) {
  std::vector<unsigned char> buffer = QueryBuffer([service](unsigned char* data, DWORD size, DWORD* needed) {
    return QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, data, size, needed);
  });
  // A service without failure actions still returns the structure, with a count of 0, so an empty
  // buffer means a failed query and not missing actions.
  if (buffer.empty()) {
    log.Message(common::Format("WARN Main Cannot read the failure actions of service %s: %s", name, LastErrorText()));
    return;
  }
  // Any action an operator set ("sc failure", even "none") is kept.
  if (reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data())->cActions > 0) return;
  // The actions structure only points to this local, which must therefore live until the change
  // call returns.
  SC_ACTION restart{SC_ACTION_RESTART, kRestartDelayMs};
  // Zeroed members leave the reboot message and the command null, which the call takes as no
  // change.
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = kFailureResetSeconds;
  // One entry is enough: the manager repeats the last action for failures beyond the count, so
  // each one restarts the service after 60 seconds.
  actions.cActions = 1;
  actions.lpsaActions = &restart;
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) {
    log.Message(common::Format("WARN Main Cannot set the failure actions of service %s: %s", name, LastErrorText()));
    return;
  }
  log.Message(common::Format(
      "INFO Main Service %s had no failure actions: it now restarts %d seconds after a failure, failures counted "
      "over %d seconds (sc failure %s changes this)",
      name, kRestartDelayMs / 1000, kFailureResetSeconds, name));
}

}  // namespace

// The two repairs are independent: each logs its own failure and returns, so the second runs even
// when the first could not change anything.
void MendServiceSettings(common::MessageSink& log) {
  const std::string name = RunningServiceName();
  // A console run has no service name and ends here without a message.
  if (name.empty()) return;
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  // Restart actions need the right to start the service as well.
  ServiceHandle service(manager ? OpenServiceW(manager.get(), common::WideOrEmpty(name).c_str(),
                                               SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START)
                                : nullptr);
  // Covers both opens: when the manager could not be opened, the service handle is null too, and
  // the last error is that of the first call.
  if (!service) {
    log.Message(common::Format("WARN Main Cannot open service %s to check its settings: %s", name, LastErrorText()));
    return;
  }
  MendImagePath(service.get(), name, log);
  MendFailureActions(service.get(), name, log);
}

}  // namespace vostrel::cmd
