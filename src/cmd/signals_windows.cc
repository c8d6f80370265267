#include <windows.h>

#include "cmd/signals.h"

namespace vostrel::cmd {
namespace {

// The console handler gets no context; the one capture of the process
// leaves itself here.
std::stop_source* g_source = nullptr;
HANDLE g_ended = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (g_source != nullptr) g_source->request_stop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning would end the process at once: hold it until the orderly
      // stop has drained the queue and closed the logs.
      if (g_source != nullptr) g_source->request_stop();
      if (g_ended != nullptr) WaitForSingleObject(g_ended, INFINITE);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

SignalStop::SignalStop(std::stop_source source, common::Clock&, ReloadRequests*) : source_(std::move(source)) {
  ended_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_ended = static_cast<HANDLE>(ended_);
  g_source = &source_;
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

void SignalStop::RunEnded() {
  if (ended_ != nullptr) SetEvent(static_cast<HANDLE>(ended_));
}

SignalStop::~SignalStop() {
  RunEnded();
  SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
  g_source = nullptr;
  // The handle stays open: a handler thread may still be waiting on it
  // while the process ends.
}

}  // namespace vostrel::cmd
