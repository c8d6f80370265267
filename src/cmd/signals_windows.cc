#include <windows.h>

#include "cmd/signals.h"

namespace vostrel::cmd {
namespace {

// The console handler gets no context; the one capture of the process
// leaves its stop source here.
std::stop_source* g_source = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
    if (g_source != nullptr) g_source->request_stop();
    return TRUE;
  }
  return FALSE;
}

}  // namespace

SignalStop::SignalStop(std::stop_source source) : source_(std::move(source)) {
  g_source = &source_;
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

SignalStop::~SignalStop() {
  SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
  g_source = nullptr;
}

}  // namespace vostrel::cmd
