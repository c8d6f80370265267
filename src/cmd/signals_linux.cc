#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "cmd/console.h"
#include "cmd/reload_requests.h"
#include "cmd/signals.h"
#include "common/error.h"

namespace vostrel::cmd {

SignalStop::SignalStop(std::stop_source source, common::Clock& clock, ReloadRequests* reloads) {
  ::signal(SIGPIPE, SIG_IGN);
  // Nothing here uses the user signals: their default action would end the
  // agent without its orderly stop.
  ::signal(SIGUSR1, SIG_IGN);
  ::signal(SIGUSR2, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Its default action would end the agent; without a reload it means nothing.
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signalFd_ < 0 || wakeFd_ < 0) {
    // Without the capture the default handlers must stay, or the agent
    // could not be stopped at all.
    Console(clock, "WARN Main Failed capture stop signals: " + common::ErrnoText(errno));
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  try {
    thread_ = std::jthread([this, source, reloads]() mutable {
      pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      for (;;) {
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents) {
          signalfd_siginfo info;
          if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
          if (info.ssi_signo != SIGHUP) {
            source.request_stop();
          } else if (reloads != nullptr) {
            reloads->Request();
          }
        }
      }
    });
  } catch (const std::system_error& e) {
    Console(clock, std::string("WARN Main Failed capture stop signals: ") + e.what());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

// Signals end nothing by themselves here: the process ends when main returns.
void SignalStop::RunEnded() {}

SignalStop::~SignalStop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (signalFd_ >= 0) ::close(signalFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

}  // namespace vostrel::cmd
