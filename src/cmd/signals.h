// Turns the interrupt and terminate signals into a stop request.
#pragma once

#include <stop_token>
#include <thread>

#include "common/os/clock.h"

namespace vostrel::cmd {

class ReloadRequests;

// Captures SIGINT and SIGTERM (Ctrl+C, Ctrl+Break and closing the console on
// Windows) for its whole life and requests a stop of
// `source` at the first of them; later ones are swallowed, so a second
// Ctrl+C does not cut the orderly stop short. SIGHUP asks `reloads` for a
// reload (and is ignored without it). Also makes SIGPIPE harmless.
//
// Must be created before any other thread, so that every thread inherits the
// blocked signal mask and the signals reach only this capture.
class SignalStop {
 public:
  // `clock` stamps the console line of a failed capture.
  SignalStop(std::stop_source source, common::Clock& clock, ReloadRequests* reloads = nullptr);
  ~SignalStop();
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  // The run has ended and its logs are closed. On Windows the process is
  // ended as soon as a close, log-off or shut-down handler returns, so those
  // handlers wait for this.
  void RunEnded();

 private:
#ifdef _WIN32
  std::stop_source source_;
  void* ended_ = nullptr;  // manual-reset event, set by RunEnded
#else
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::jthread thread_;
#endif
};

}  // namespace vostrel::cmd
