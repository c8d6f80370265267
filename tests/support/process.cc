/*
 * Starts programs with posix_spawn and collects their output through two pipes. Spawn hands back
 * the read ends; Drain moves what has arrived into the outcome and marks a closed pipe with -1.
 * WaitForOutput and Wait call Drain repeatedly, so output is gathered only while one of them runs.
 * RunProgram is a Running that is waited for at once, with a limit of 60 seconds.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace vostrel::testing {
namespace {

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, int& outFd,
            int& errFd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies, so the program keeps 1 and 2 while the original pipe
  // ends close at exec.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the caller's signal mask; an empty one lets signals the caller has blocked
  // reach the program.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // With a write end still open here, the read ends would never report end of file.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("spawn " + program);
  }
  outFd = out[0];
  errFd = err[0];
  return pid;
}

}  // namespace

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  Running r(program, args, cwd);
  return r.Wait(std::chrono::seconds(60));
}

Running::Running(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  pid_ = Spawn(program, args, cwd, outFd_, errFd_);
}

Running::~Running() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void Running::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

void Running::Drain(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) (i == 0 ? outcome_.out : outcome_.err).append(buf, static_cast<size_t>(n));
    if (n == 0) {
      // Closed: stop polling it.
      close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
}

bool Running::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The text is searched for before the limit is checked, so output from the last Drain still
  // counts.
  while (outcome_.out.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end || (outFd_ < 0 && errFd_ < 0)) return false;
    Drain(50);
  }
  return true;
}

Outcome Running::Wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    if (outFd_ >= 0 || errFd_ >= 0) {
      // Reading while waiting keeps the program from blocking on a full pipe and never ending.
      Drain(20);
    } else {
      usleep(10000);
    }
  }
  // The child is reaped and its pid may be reused, so Signal and the destructor must not send to
  // it.
  pid_ = -1;
  while (outFd_ >= 0 || errFd_ >= 0) Drain(1000);
  if (WIFEXITED(status)) outcome_.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
  return outcome_;
}

}  // namespace vostrel::testing
