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
#include "common/os/subprocess.h"
#include "common/os/subprocess_steps.h"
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

// One command from its start until it is reaped: its two output streams,
// the wake-up a stop writes to, and the descriptor that watches its end.
class Subprocess {
 public:
  Subprocess(std::stop_token stop, CommandDeadline& deadline) : stop_(stop), deadline_(deadline) {}
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Starts `argv` with its output on two new pipes.
  Status Start(const std::vector<std::string>& argv);
  // Reads until both streams end; kills at the deadline, gives up reading a
  // grace period later, and stops at once when the agent stops.
  void ReadOutput(const LineHandler& onLine);
  // Waits for the end of the process, still under the deadline and the
  // stop. False when the agent stops and the process, killed, still has
  // not ended after kStuckProcessLimitMs (stuck in the kernel): it is left
  // unreaped rather than holding up the stop.
  bool AwaitEnd();
  // Reaps the process and takes its exit code.
  void Reap();

  CommandOutcome& outcome() { return outcome_; }

 private:
  void KillGroup();
  // One waitpid, blocking when `wait`.
  void ReapOnce(bool wait);

  std::stop_token stop_;
  CommandDeadline& deadline_;
  std::string program_;
  pid_t pid_ = -1;
  Fd wake_;
  // Watches the end of the process without reaping it; absent on old kernels.
  Fd pidfd_;
  std::vector<Stream> streams_;
  std::optional<std::stop_callback<std::function<void()>>> onStop_;
  CommandOutcome outcome_;
  int status_ = 0;
  bool killed_ = false;
  // The process ended (seen through the pidfd) but is not reaped yet: as a
  // zombie it keeps its id, so the group id cannot pass to another process
  // while the group may still be killed.
  bool exited_ = false;
  bool reaped_ = false;
};

Status Subprocess::Start(const std::vector<std::string>& argv) {
  program_ = argv[0];
  Fd outRead, outWrite, errRead, errWrite;
  if (auto made = MakePipe(outRead, outWrite); !made) return made;
  if (auto made = MakePipe(errRead, errWrite); !made) return made;
  wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake_.get() < 0) return std::unexpected(Error::FromErrno("eventfd", "", errno));

  auto spawned = Spawn(argv, outWrite.get(), errWrite.get());
  if (!spawned) return std::unexpected(spawned.error());
  pid_ = *spawned;
  outWrite.reset();
  errWrite.reset();
  pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  onStop_.emplace(stop_, [this] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  });
  streams_.reserve(2);
  streams_.emplace_back(std::move(outRead), false);
  streams_.emplace_back(std::move(errRead), true);
  for (Stream& s : streams_) ::fcntl(s.fd(), F_SETFL, O_NONBLOCK);
  return {};
}

void Subprocess::KillGroup() {
  // Never once the leader is reaped: its id may belong to anyone by then.
  if (!killed_ && !reaped_) ::kill(-pid_, SIGKILL);
  killed_ = true;
}

void Subprocess::ReadOutput(const LineHandler& onLine) {
  const std::function<void()> kill = [this] { KillGroup(); };
  while (streams_[0].open() || streams_[1].open()) {
    if (!KeepReading(stop_, deadline_, outcome_, kill)) return;
    pollfd fds[4];
    nfds_t n = 0;
    int index[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (!streams_[i].open()) continue;
      index[i] = static_cast<int>(n);
      fds[n++] = {streams_[i].fd(), POLLIN, 0};
    }
    fds[n++] = {wake_.get(), POLLIN, 0};
    int pidIndex = -1;
    if (!exited_ && pidfd_.get() >= 0) {
      pidIndex = static_cast<int>(n);
      fds[n++] = {pidfd_.get(), POLLIN, 0};
    }
    int ready = ::poll(fds, n, static_cast<int>(deadline_.WaitBudget().count()));
    if (ready < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) {
      if (index[i] >= 0 && fds[index[i]].revents) streams_[i].Read(onLine, outcome_);
    }
    if (pidIndex >= 0 && fds[pidIndex].revents) exited_ = true;
  }
}

bool Subprocess::AwaitEnd() {
  while (!exited_ && !killed_ && pidfd_.get() >= 0) {
    pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(deadline_.WaitBudget().count()));
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      exited_ = true;
      break;
    }
    KillWhenDue(stop_, deadline_, outcome_, [this] { KillGroup(); });
  }
  if (!exited_ && outcome_.stopped && pidfd_.get() >= 0) {
    pollfd fd = {pidfd_.get(), POLLIN, 0};
    if (::poll(&fd, 1, kStuckProcessLimitMs) == 0) return false;
  }
  return true;
}

void Subprocess::ReapOnce(bool wait) {
  for (;;) {
    pid_t r = ::waitpid(pid_, &status_, wait ? 0 : WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) outcome_.waitError = Error::FromErrno("wait", program_, errno);
    return;
  }
}

// The process is reaped only when the group is done with: a zombie for at
// most the time limit (plus the grace) while a grandchild holds the pipes.
void Subprocess::Reap() {
  while (!reaped_) {
    ReapOnce(pidfd_.get() >= 0 || killed_);
    if (outcome_.waitError) return;
    if (reaped_) break;
    // Without a pidfd: look again shortly, still honouring the deadline.
    if (stop_.stop_requested() || deadline_.Passed()) {
      outcome_.stopped = outcome_.stopped || stop_.stop_requested();
      outcome_.timedOut = outcome_.timedOut || !outcome_.stopped;
      KillGroup();
    }
    ::usleep(20'000);
  }
  outcome_.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace

Result<CommandOutcome> RunCommand(const std::vector<std::string>& argv, std::stop_token stop, CommandDeadline& deadline,
                                  const LineHandler& onLine) {
  if (argv.empty()) return Fail("empty command");
  Subprocess process(stop, deadline);
  if (auto started = process.Start(argv); !started) return std::unexpected(started.error());
  process.ReadOutput(onLine);
  if (process.AwaitEnd()) process.Reap();
  return process.outcome();
}

}  // namespace vostrel::common
