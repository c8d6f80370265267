#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "common/format.h"
#include "common/os/output_lines.h"
#include "common/os/running_command.h"
#include "common/os/subprocess.h"
#include "common/os/unique_handle.h"
#include "common/text.h"

extern char** environ;

namespace vostrel::common {
namespace {

struct FdTraits {
  using Type = int;
  static constexpr int kEmpty = -1;
  static void Close(int fd) { ::close(fd); }
};
using Fd = UniqueHandle<FdTraits>;

// One output stream of the command, split into lines.
class Stream {
 public:
  Stream(Fd fd, bool isStderr) : fd_(std::move(fd)), lines_(isStderr) {}

  bool open() const { return open_; }
  int fd() const { return fd_.get(); }

  // Reads what is there and hands on the complete lines.
  void Read(const LineHandler& onLine, CommandOutcome& outcome) {
    std::span<char> space = lines_.Space();
    ssize_t n = ::read(fd_.get(), space.data(), space.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      open_ = false;
      return;
    }
    if (n == 0) {
      lines_.Finish(onLine, outcome);
      open_ = false;
      return;
    }
    lines_.Commit(static_cast<size_t>(n), onLine, outcome);
  }

 private:
  Fd fd_;
  OutputLines lines_;
  bool open_ = true;
};

// Both ends of a new pipe, close-on-exec.
Status MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error::FromErrno("pipe", "", errno));
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  return {};
}

Result<pid_t> Spawn(const std::vector<std::string>& argv, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // Nothing of the agent but the three standard streams reaches a command.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const std::string& program = argv[0];
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ)
               : posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(Error::FromErrno("start", Excerpt(program), rc));
  return pid;
}

}  // namespace

struct RunningCommand::Handles {
  std::string program;
  pid_t pid = -1;
  Fd wake;
  // Watches the end of the process without reaping it; absent on old kernels.
  Fd pidfd;
  std::vector<Stream> streams;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  int status = 0;
  bool killed = false;
  // The process ended (seen through the pidfd) but is not reaped yet: as a
  // zombie it keeps its id, so the group id cannot pass to another process
  // while the group may still be killed.
  bool exited = false;
  bool reaped = false;
};

RunningCommand::RunningCommand(std::stop_token stop, CommandDeadline& deadline)
    : stop_(stop), deadline_(deadline), handles_(std::make_unique<Handles>()) {}

RunningCommand::~RunningCommand() = default;

Status RunningCommand::Start(const std::vector<std::string>& argv) {
  Handles& h = *handles_;
  h.program = Excerpt(argv[0]);
  Fd outRead, outWrite, errRead, errWrite;
  if (auto made = MakePipe(outRead, outWrite); !made) return made;
  if (auto made = MakePipe(errRead, errWrite); !made) return made;
  h.wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (h.wake.get() < 0) return std::unexpected(Error::FromErrno("eventfd", "", errno));

  auto spawned = Spawn(argv, outWrite.get(), errWrite.get());
  if (!spawned) return std::unexpected(spawned.error());
  h.pid = *spawned;
  outWrite.reset();
  errWrite.reset();
  h.pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, h.pid, 0)));
  h.onStop.emplace(stop_, [&h] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(h.wake.get(), &one, sizeof one);
  });
  h.streams.reserve(2);
  h.streams.emplace_back(std::move(outRead), false);
  h.streams.emplace_back(std::move(errRead), true);
  for (Stream& s : h.streams) ::fcntl(s.fd(), F_SETFL, O_NONBLOCK);
  return {};
}

void RunningCommand::Kill() {
  Handles& h = *handles_;
  // Never once the leader is reaped: its id may belong to anyone by then.
  if (!h.killed && !h.reaped) ::kill(-h.pid, SIGKILL);
  h.killed = true;
}

void RunningCommand::ReadOutput(const LineHandler& onLine) {
  Handles& h = *handles_;
  while (h.streams[0].open() || h.streams[1].open()) {
    if (!KeepReading()) return;
    pollfd fds[4];
    nfds_t n = 0;
    int index[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (!h.streams[i].open()) continue;
      index[i] = static_cast<int>(n);
      fds[n++] = {h.streams[i].fd(), POLLIN, 0};
    }
    fds[n++] = {h.wake.get(), POLLIN, 0};
    int pidIndex = -1;
    if (!h.exited && h.pidfd.get() >= 0) {
      pidIndex = static_cast<int>(n);
      fds[n++] = {h.pidfd.get(), POLLIN, 0};
    }
    int ready = ::poll(fds, n, static_cast<int>(deadline_.WaitBudget().count()));
    if (ready < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) {
      if (index[i] >= 0 && fds[index[i]].revents) h.streams[i].Read(onLine, outcome_);
    }
    if (pidIndex >= 0 && fds[pidIndex].revents) h.exited = true;
  }
}

bool RunningCommand::AwaitEnd() {
  Handles& h = *handles_;
  while (!h.exited && !h.killed && h.pidfd.get() >= 0) {
    pollfd fds[2] = {{h.pidfd.get(), POLLIN, 0}, {h.wake.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(deadline_.WaitBudget().count()));
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      h.exited = true;
      break;
    }
    KillWhenDue();
  }
  if (!h.exited && outcome_.stopped && h.pidfd.get() >= 0) {
    pollfd fd = {h.pidfd.get(), POLLIN, 0};
    if (::poll(&fd, 1, kStuckProcessLimitMs) == 0) return false;
  }
  return true;
}

// The process is reaped only when the group is done with: a zombie for at
// most the time limit (plus the grace) while a grandchild holds the pipes.
void RunningCommand::Finish() {
  Handles& h = *handles_;
  while (!h.reaped) {
    const bool wait = h.pidfd.get() >= 0 || h.killed;
    pid_t r = ::waitpid(h.pid, &h.status, wait ? 0 : WNOHANG);
    if (r == h.pid) {
      h.reaped = true;
      break;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      outcome_.waitError = Error::FromErrno("wait", h.program, errno);
      return;
    }
    // Without a pidfd: look again shortly, still honouring the deadline.
    if (stop_.stop_requested() || deadline_.Passed()) {
      outcome_.stopped = outcome_.stopped || stop_.stop_requested();
      outcome_.timedOut = outcome_.timedOut || !outcome_.stopped;
      Kill();
    }
    ::usleep(20'000);
  }
  outcome_.exitCode = WIFEXITED(h.status) ? WEXITSTATUS(h.status) : -1;
}

}  // namespace vostrel::common
