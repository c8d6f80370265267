#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cmd/signal_agent.h"
#include "common/error.h"

namespace vostrel::cmd {
namespace {

// The program a process runs, as the system names it; without " (deleted)"
// when it was replaced since (an upgrade).
std::string ProgramName(const std::string& exeLink) {
  char buf[4096];
  ssize_t n = ::readlink(exeLink.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

common::Status SignalAgentProcess(int64_t pid, AgentSignal signal) {
  // Held by descriptor from here on, the process cannot be exchanged for
  // another that gets its number.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return common::Fail(errno == ESRCH ? "it is gone" : "it cannot be watched: " + common::ErrnoText(errno));
  const std::string theirs = ProgramName("/proc/" + std::to_string(pid) + "/exe");
  const std::string ours = ProgramName("/proc/self/exe");
  if (theirs.empty() || theirs != ours) {
    ::close(fd);
    return common::Fail("it runs " + (theirs.empty() ? std::string("a program that cannot be told") : theirs) +
                        ", not " + ours);
  }
  const int number = signal == AgentSignal::kReload ? SIGHUP : SIGTERM;
  long sent = ::syscall(SYS_pidfd_send_signal, fd, number, nullptr, 0);
  const int err = errno;
  ::close(fd);
  if (sent != 0) return common::Fail("the signal was refused: " + common::ErrnoText(err));
  return {};
}

}  // namespace vostrel::cmd
