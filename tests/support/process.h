// Starting the real agent binary (or any program) from tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vostrel::testing {

struct Outcome {
  int exitCode = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs the program to its end with stdin from /dev/null, in `cwd` when not
// empty, and collects both outputs.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "");

// A program running in the background whose standard output is collected.
class Running {
 public:
  Running(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "");
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig);
  // Waits until the standard output holds `text` or the limit passes.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  // Waits for the end, collects the rest of the output; kills after `limit`.
  Outcome Wait(std::chrono::milliseconds limit);

 private:
  void Drain(int timeoutMs);
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  Outcome outcome_;
};

}  // namespace vostrel::testing
