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
#include <utility>

#include "common/format.h"
#include "common/os/output_lines.h"
#include "common/os/subprocess.h"
#include "common/os/unique_handle.h"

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
  if (rc != 0) return std::unexpected(Error::FromErrno("start", program, rc));
  return pid;
}


}  // namespace

Result<CommandOutcome> RunCommand(const std::vector<std::string>& argv, std::stop_token stop,
                                  CommandDeadline& deadline, const LineHandler& onLine) {
  if (argv.empty()) return Fail("empty command");
  Fd outRead, outWrite, errRead, errWrite;
  if (auto made = MakePipe(outRead, outWrite); !made) return std::unexpected(made.error());
  if (auto made = MakePipe(errRead, errWrite); !made) return std::unexpected(made.error());
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(Error::FromErrno("eventfd", "", errno));

  auto spawned = Spawn(argv, outWrite.get(), errWrite.get());
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;
  outWrite.reset();
  errWrite.reset();
  // Watches the end of the process without reaping it; absent on old kernels.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  std::stop_callback onStop(stop, [&wake] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  });

  CommandOutcome outcome;
  bool killed = false;
  // The process ended (seen through the pidfd) but is not reaped yet: as a
  // zombie it keeps its id, so the group id cannot pass to another process
  // while the group may still be killed.
  bool exited = false;
  bool reaped = false;
  auto killGroup = [&] {
    // Never once the leader is reaped: its id may belong to anyone by then.
    if (!killed && !reaped) ::kill(-pid, SIGKILL);
    killed = true;
  };

  Stream streams[2] = {Stream(std::move(outRead), false), Stream(std::move(errRead), true)};
  for (Stream& s : streams) ::fcntl(s.fd(), F_SETFL, O_NONBLOCK);

  // The process is reaped only when the group is done with: a zombie for at
  // most the time limit (plus the grace) while a grandchild holds the pipes.
  int status = 0;
  auto reap = [&](bool wait) {
    for (;;) {
      pid_t r = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
      if (r == pid) {
        reaped = true;
        return;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) outcome.waitError = Error::FromErrno("wait", argv[0], errno);
      return;
    }
  };

  // Read until both streams end; kill at the deadline, give up reading a
  // grace period later, and stop at once when the agent stops.
  while (streams[0].open() || streams[1].open()) {
    if (stop.stop_requested()) {
      outcome.stopped = true;
      killGroup();
      break;
    }
    if (deadline.Passed()) {
      if (!outcome.timedOut) {
        outcome.timedOut = true;
        killGroup();
      }
      if (deadline.GraceOver()) break;
    }
    pollfd fds[4];
    nfds_t n = 0;
    int index[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (!streams[i].open()) continue;
      index[i] = static_cast<int>(n);
      fds[n++] = {streams[i].fd(), POLLIN, 0};
    }
    fds[n++] = {wake.get(), POLLIN, 0};
    int pidIndex = -1;
    if (!exited && pidfd.get() >= 0) {
      pidIndex = static_cast<int>(n);
      fds[n++] = {pidfd.get(), POLLIN, 0};
    }
    int ready = ::poll(fds, n, static_cast<int>(deadline.WaitBudget().count()));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (index[i] >= 0 && fds[index[i]].revents) streams[i].Read(onLine, outcome);
    }
    if (pidIndex >= 0 && fds[pidIndex].revents) exited = true;
    if (outcome.waitError) return outcome;
  }

  // Wait for the end of the process, still under the deadline and the stop.
  while (!exited && !killed && pidfd.get() >= 0) {
    pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(deadline.WaitBudget().count()));
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      exited = true;
      break;
    }
    if (stop.stop_requested()) {
      outcome.stopped = true;
      killGroup();
    } else if (deadline.Passed()) {
      outcome.timedOut = true;
      killGroup();
    }
  }
  if (!exited && outcome.stopped && pidfd.get() >= 0) {
    // The agent is stopping: a process that even SIGKILL cannot end at once
    // (stuck in the kernel) must not hold up the stop.
    pollfd fd = {pidfd.get(), POLLIN, 0};
    if (::poll(&fd, 1, kStuckProcessLimitMs) == 0) return outcome;
  }
  while (!reaped) {
    reap(pidfd.get() >= 0 || killed);
    if (outcome.waitError) return outcome;
    if (reaped) break;
    // Without a pidfd: look again shortly, still honouring the deadline.
    if (stop.stop_requested() || deadline.Passed()) {
      outcome.stopped = outcome.stopped || stop.stop_requested();
      outcome.timedOut = outcome.timedOut || !outcome.stopped;
      killGroup();
    }
    ::usleep(20'000);
  }
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace vostrel::common
