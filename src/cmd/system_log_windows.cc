// The Application event log, source "Vostrel" (registered by the MSI with
// vostrel.exe as its message file, whose one message is the line itself).
#include <windows.h>

#include "cmd/system_log.h"
#include "common/os/win32.h"

namespace vostrel::cmd {
namespace {

// The message of vostrel_messages.mc: "%1".
constexpr DWORD kLineEvent = 1;

class EventLog final : public SystemLogWriter {
 public:
  explicit EventLog(HANDLE source) : source_(source) {}
  ~EventLog() override { ::DeregisterEventSource(source_); }
  void Write(common::Severity severity, std::string_view line) override {
    std::wstring text = common::WideOrEmpty(line);
    if (text.empty()) return;
    const WORD type = severity == common::Severity::kError  ? EVENTLOG_ERROR_TYPE
                      : severity == common::Severity::kWarn ? EVENTLOG_WARNING_TYPE
                                                            : EVENTLOG_INFORMATION_TYPE;
    LPCWSTR strings[] = {text.c_str()};
    // A full or missing log loses the copy only; the message log has it.
    (void)::ReportEventW(source_, type, 0, kLineEvent, nullptr, 1, 0, strings, nullptr);
  }

 private:
  HANDLE source_;
};

}  // namespace

std::unique_ptr<SystemLogWriter> OpenSystemLog() {
  HANDLE source = ::RegisterEventSourceW(nullptr, L"Vostrel");
  if (source == nullptr) return nullptr;
  return std::make_unique<EventLog>(source);
}

}  // namespace vostrel::cmd
