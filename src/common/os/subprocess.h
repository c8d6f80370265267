// Running a command without a shell and reading its output line by line.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/os/command_deadline.h"

namespace vostrel::common {

struct CommandOutcome {
  // The time limit passed before the command and its output were done.
  bool timedOut = false;
  // A stop was requested while the command ran.
  bool stopped = false;
  // The exit code; -1 when the process did not exit by itself (a signal).
  int exitCode = -1;
  // Set when the end of the process could not be learned.
  std::optional<Error> waitError;
  // Lines read from both streams, empty ones included.
  int64_t lines = 0;
  // Lines longer than kLineBufferMax, skipped without reaching the handler.
  int64_t longLines = 0;
};

// Receives one line, without its line feed and trailing carriage returns,
// and whether it came from standard error.
using LineHandler = std::function<void(std::string_view line, bool isStderr)>;

// Most commands print a few short lines: the buffer starts small and grows
// by doubling while a line does not fit.
inline constexpr size_t kLineBufferStart = 4 * 1024;
inline constexpr size_t kLineBufferMax = 1024 * 1024;
// How long a process killed because the agent stops may take to end before
// the stop goes on without it (one stuck in the kernel must not hold it).
inline constexpr int kStuckProcessLimitMs = 2000;

// Starts argv[0] (searched on PATH when it has no "/") with the other words
// as arguments, standard input from the null device, in a process group of
// its own, and hands every output line to `onLine` on the calling thread. A
// line longer than 1 MiB is skipped and counted, and reading goes on.
//
// When `deadline` passes, or when `stop` is requested, the whole process
// group is killed. Reading ends at most the deadline's grace after it even
// when some other process still holds the pipes, and at once on a stop. The
// process is always reaped before this returns.
//
// Fails only when the command cannot be started.
Result<CommandOutcome> RunCommand(const std::vector<std::string>& argv, std::stop_token stop, CommandDeadline& deadline,
                                  const LineHandler& onLine);

}  // namespace vostrel::common
