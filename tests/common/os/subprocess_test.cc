#include "common/os/subprocess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/fake_clock.h"
#include "support/fd_count.h"

namespace vostrel::common {
namespace {

using namespace std::chrono_literals;

struct Line {
  std::string text;
  bool isStderr;
  bool operator==(const Line&) const = default;
};

struct Ran {
  Result<CommandOutcome> outcome;
  std::vector<Line> lines;
};

// When the agent's clock moves while a command runs: never (the command
// ends by itself), from its start, or from a line it prints; it then moves a
// second with each look, so a limit passes after that many looks however
// slow the machine.
struct TimeMoves {
  bool fromStart = false;
  std::string fromLine;
};

Ran Execute(std::vector<std::string> argv, std::chrono::seconds limit = 10s, std::stop_token stop = {},
            std::chrono::milliseconds grace = 1s, TimeMoves moves = {}, testing::FakeClock* clock = nullptr) {
  testing::FakeClock own;
  if (clock == nullptr) clock = &own;
  if (moves.fromStart) clock->AdvanceWithEachLook(1s);
  Ran r{Fail("not run"), {}};
  CommandDeadline deadline(*clock, limit, grace);
  r.outcome = RunCommand(argv, stop, deadline, [&](std::string_view l, bool e) {
    r.lines.push_back({std::string(l), e});
    if (!moves.fromLine.empty() && l == moves.fromLine) clock->AdvanceWithEachLook(1s);
  });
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
  testing::FakeClock clock;
  Ran r = Execute(Sh("echo before; sleep 30 & sleep 30; echo after"), 5s, {}, 1s, {.fromLine = "before"}, &clock);
  ASSERT_TRUE(r.outcome.has_value());
  EXPECT_TRUE(r.outcome->timedOut);
  EXPECT_EQ(r.outcome->exitCode, -1);
  EXPECT_EQ(r.lines, (std::vector<Line>{{"before", false}}));
  EXPECT_GE(clock.Seconds(), 5);  // the limit, not the end of the sleepers, ended it
  EXPECT_EQ(testing::ChildProcesses(), children);
}

TEST(RunCommand, StopsReadingAGraceAfterTheLimitWhenSomeoneElseHoldsThePipe) {
  // setsid puts the sleeper into a session of its own, out of reach of the
  // group kill: only giving up on the pipe ends the measurement.
  testing::FakeClock clock;
  Ran r = Execute(Sh("setsid sleep 30 & echo started; wait"), 5s, {}, 3s, {.fromLine = "started"}, &clock);
  ASSERT_TRUE(r.outcome.has_value());
  EXPECT_TRUE(r.outcome->timedOut);
  EXPECT_EQ(r.outcome->lines, 1);
  EXPECT_GE(clock.Seconds(), 8);  // the limit and then the whole grace
}

TEST(RunCommand, AStopKillsAndReturnsAtOnce) {
  // The agent's clock stands still: only the stop can end the sleep.
  std::stop_source source;
  testing::FakeClock clock;
  CommandDeadline deadline(clock, 30s);
  int children = testing::ChildProcesses();
  auto outcome = RunCommand(Sh("echo x; sleep 30"), source.get_token(), deadline,
                            [&](std::string_view, bool) { source.request_stop(); });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->stopped);
  EXPECT_FALSE(outcome->timedOut);
  EXPECT_EQ(testing::ChildProcesses(), children);
}

TEST(RunCommand, ALineOverOneMebibyteIsSkippedAndReadingGoesOn) {
  // 1 MiB of 'x' with its line feed between normal lines, 2 MiB of 'y', and
  // a long last piece without a line feed: each is counted once, and the
  // command is read to its end instead of blocking on a full pipe.
  Ran r =
      Execute(Sh("printf 'one\\n'; head -c 1048576 /dev/zero | tr '\\0' x; echo; echo two; "
                 "head -c 2097152 /dev/zero | tr '\\0' y; echo; echo 5; echo err >&2; "
                 "head -c 1100000 /dev/zero | tr '\\0' z"));
  ASSERT_TRUE(r.outcome.has_value());
  EXPECT_FALSE(r.outcome->timedOut);
  EXPECT_EQ(r.outcome->exitCode, 0);
  std::vector<Line> want = {{"one", false}, {"two", false}, {"5", false}, {"err", true}};
  EXPECT_EQ(r.lines, want);
  EXPECT_EQ(r.outcome->lines, 4);
  EXPECT_EQ(r.outcome->longLines, 3);

  // A line of 1 MiB with its line feed included still fits.
  Ran fits = Execute(Sh("head -c 1048575 /dev/zero | tr '\\0' y; echo; echo next"));
  ASSERT_TRUE(fits.outcome.has_value());
  ASSERT_EQ(fits.lines.size(), 2u);
  EXPECT_EQ(fits.lines[0].text.size(), 1048575u);
  EXPECT_EQ(fits.lines[1].text, "next");
  EXPECT_EQ(fits.outcome->longLines, 0);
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
  // The limit passes a few looks after "go", while the other session still
  // holds the pipe.
  testing::FakeClock clock;
  CommandDeadline deadline(clock, 5s, 500ms);
  // "go" once the leader (its id handed down: the parent may be gone
  // already) has exited, a zombie that nothing reaps yet; a minute at most.
  auto outcome = RunCommand(Sh("echo $$; setsid sh -c 'echo $$; n=0; while [ $n -lt 6000 ] && [ -e /proc/$1 ] && "
                               "[ \"$(cut -d\" \" -f3 /proc/$1/stat)\" != Z ]; do n=$((n+1)); sleep 0.01; done; "
                               "echo go; exec sleep 60' sh $$ &"),
                            {}, deadline, [&](std::string_view line, bool) {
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
                                clock.AdvanceWithEachLook(1s);
                              }
                            });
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
  Execute(Sh("sleep 5"), 1s, {}, 1s, {.fromStart = true, .fromLine = ""});
  EXPECT_EQ(testing::OpenFds(), fds);
  EXPECT_EQ(testing::ChildProcesses(), children);
}

}  // namespace
}  // namespace vostrel::common
