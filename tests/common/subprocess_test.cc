#include "common/subprocess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "support/fd_count.h"

namespace vostrel::common {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Line {
  std::string text;
  bool isStderr;
  bool operator==(const Line&) const = default;
};

struct Ran {
  Result<CommandOutcome> outcome;
  std::vector<Line> lines;
  Clock::duration took;
};

Ran Execute(std::vector<std::string> argv, Clock::duration limit = 10s, std::stop_token stop = {},
        std::chrono::milliseconds grace = 1s) {
  Ran r{Fail("not run"), {}, {}};
  auto start = Clock::now();
  r.outcome = RunCommand(
      argv, stop, start + limit, [&](std::string_view l, bool e) { r.lines.push_back({std::string(l), e}); }, grace);
  r.took = Clock::now() - start;
  return r;
}

std::vector<std::string> Sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(RunCommand, ReadsBothStreamsLineByLine) {
  Ran r = Execute(Sh("printf 'a\\r\\nb\\r\\r\\n\\nlast'; printf 'oops\\n' >&2"));
  ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().Message();
  EXPECT_EQ(r.outcome->exitCode, 0);
  EXPECT_FALSE(r.outcome->timedOut);
  EXPECT_EQ(r.outcome->lines, 5);
  std::vector<Line> out, err;
  for (const Line& l : r.lines) (l.isStderr ? err : out).push_back(l);
  EXPECT_EQ(out, (std::vector<Line>{{"a", false}, {"b", false}, {"", false}, {"last", false}}));
  EXPECT_EQ(err, (std::vector<Line>{{"oops", true}}));
}

TEST(RunCommand, SearchesThePathAndReportsTheExitCode) {
  Ran r = Execute({"sh", "-c", "echo x; exit 3"});
  ASSERT_TRUE(r.outcome.has_value());
  EXPECT_EQ(r.outcome->exitCode, 3);
  EXPECT_EQ(r.lines.size(), 1u);
  Ran killed = Execute(Sh("kill -9 $$"));
  ASSERT_TRUE(killed.outcome.has_value());
  EXPECT_EQ(killed.outcome->exitCode, -1);
}

TEST(RunCommand, StartsWithNothingButTheStandardStreams) {
  // The child lists its descriptors; stdin must be the null device.
  Ran r = Execute(Sh("ls /proc/$$/fd; readlink /proc/$$/fd/0"));
  ASSERT_TRUE(r.outcome.has_value());
  std::vector<std::string> texts;
  for (const Line& l : r.lines) texts.push_back(l.text);
  // 0, 1, 2 and the descriptor ls itself opens to read the directory.
  EXPECT_LE(texts.size(), 5u);
  EXPECT_EQ(texts.back(), "/dev/null");
  for (size_t i = 0; i + 1 < texts.size(); ++i) EXPECT_LE(std::stoi(texts[i]), 3) << texts[i];
}

TEST(RunCommand, UnknownProgramFailsToStart) {
  Ran r = Execute({"no-such-program-vostrel"});
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error().Message(), "start no-such-program-vostrel: No such file or directory");
  Ran abs = Execute({"/no/such/program"});
  ASSERT_FALSE(abs.outcome.has_value());
}

TEST(RunCommand, KillsTheWholeGroupAtTheLimit) {
  int children = testing::ChildProcesses();
  // The grandchild holds the pipes and would outlive a kill of sh alone.
  Ran r = Execute(Sh("echo before; sleep 30 & sleep 30; echo after"), 1s);
  ASSERT_TRUE(r.outcome.has_value());
  EXPECT_TRUE(r.outcome->timedOut);
  EXPECT_EQ(r.outcome->exitCode, -1);
  EXPECT_EQ(r.lines, (std::vector<Line>{{"before", false}}));
  EXPECT_LT(r.took, 10s);  // far from the 30 s of the sleepers, on any machine
  EXPECT_EQ(testing::ChildProcesses(), children);
}

TEST(RunCommand, StopsReadingAGraceAfterTheLimitWhenSomeoneElseHoldsThePipe) {
  // setsid puts the sleeper into a session of its own, out of reach of the
  // group kill: only giving up on the pipe ends the measurement.
  Ran r = Execute(Sh("setsid sleep 30 & echo started; wait"), 500ms, {}, 300ms);
  ASSERT_TRUE(r.outcome.has_value());
  EXPECT_TRUE(r.outcome->timedOut);
  EXPECT_EQ(r.outcome->lines, 1);
  EXPECT_GE(r.took, 800ms);
  EXPECT_LT(r.took, 10s);
}

TEST(RunCommand, AStopKillsAndReturnsAtOnce) {
  std::stop_source source;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    source.request_stop();
  });
  Ran r = Execute(Sh("echo x; sleep 30"), 30s, source.get_token());
  ASSERT_TRUE(r.outcome.has_value());
  EXPECT_TRUE(r.outcome->stopped);
  EXPECT_FALSE(r.outcome->timedOut);
  EXPECT_LT(r.took, 10s);
}

TEST(RunCommand, ALineOverOneMebibyteEndsItsStream) {
  // 1 MiB of 'x' without a line feed, after two normal lines; then a line on
  // standard error, which is still read.
  Ran r = Execute(Sh("printf 'one\\ntwo\\n'; head -c 1048576 /dev/zero | tr '\\0' x; echo; echo err >&2"), 3s);
  ASSERT_TRUE(r.outcome.has_value());
  std::vector<Line> want = {{"one", false}, {"two", false}, {"err", true}};
  EXPECT_EQ(r.lines, want);

  // A line of 1 MiB with its line feed included still fits.
  Ran fits = Execute(Sh("head -c 1048575 /dev/zero | tr '\\0' y; echo; echo next"));
  ASSERT_TRUE(fits.outcome.has_value());
  ASSERT_EQ(fits.lines.size(), 2u);
  EXPECT_EQ(fits.lines[0].text.size(), 1048575u);
  EXPECT_EQ(fits.lines[1].text, "next");
}

// The command's group is killed at the limit. Its leader exits at once and
// leaves a child of another session on the pipe; a new process that leads a
// group of its own is then made to take the next ids (ns_last_pid). Had the
// leader been reaped, that process could get its id and be killed.
TEST(RunCommand, NeverSignalsAGroupWhoseLeaderIsGone) {
  if (::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0) {
    GTEST_SKIP() << "ns_last_pid cannot be written here (needs root in the pid namespace)";
  }
  pid_t leader = 0, sleeper = 0, victim = 0;
  auto start = Clock::now();
  auto outcome = RunCommand(
      Sh("echo $$; setsid sh -c 'echo $$; sleep 1; echo go; exec sleep 60' &"), {}, start + 10s,
      [&](std::string_view line, bool) {
        if (leader == 0) {
          leader = std::stoi(std::string(line));
        } else if (sleeper == 0) {
          sleeper = std::stoi(std::string(line));
        } else if (line == "go" && victim == 0) {
          // The leader has long exited: hand its id out next if it is free.
          if (FILE* f = std::fopen("/proc/sys/kernel/ns_last_pid", "w")) {
            std::fprintf(f, "%d", leader - 1);
            std::fclose(f);
          }
          victim = ::fork();
          if (victim == 0) {
            ::setsid();
            ::pause();
            ::_exit(0);
          }
        }
      },
      500ms);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_GT(victim, 0);
  EXPECT_TRUE(outcome->timedOut);
  EXPECT_NE(victim, leader) << "the leader's id was free while its group could still be killed";
  EXPECT_EQ(::waitpid(victim, nullptr, WNOHANG), 0) << "an unrelated process was killed";
  ::kill(victim, SIGKILL);
  ::waitpid(victim, nullptr, 0);
  if (sleeper > 0) ::kill(sleeper, SIGKILL);
}

TEST(RunCommand, LeavesNoDescriptorOrProcessBehind) {
  int fds = testing::OpenFds();
  int children = testing::ChildProcesses();
  for (int i = 0; i < 20; ++i) {
    Ran r = Execute(Sh("echo $$"));
    ASSERT_TRUE(r.outcome.has_value());
  }
  Execute({"no-such-program-vostrel"});
  Execute(Sh("sleep 5"), 200ms);
  EXPECT_EQ(testing::OpenFds(), fds);
  EXPECT_EQ(testing::ChildProcesses(), children);
}

}  // namespace
}  // namespace vostrel::common
