// Commands on Windows, with a helper program beside the test executable.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/os/file.h"
#include "common/os/subprocess.h"
#include "common/utf16.h"
#include "support/tempdir.h"

namespace vostrel::common {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Keeps everything up to and including the last backslash, so C:\t\tests.exe leads to
// C:\t\vostrel_test_helper.exe.
std::string Helper() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string path = ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(self), n));
  return path.substr(0, path.find_last_of('\\') + 1) + "vostrel_test_helper.exe";
}

// Lines are sorted by stream, so the order between standard output and standard error is lost.
struct Ran {
  CommandOutcome outcome;
  std::vector<std::string> out, err;
};

// Runs on the real clock, so limits are real seconds. A failed start is recorded with EXPECT, as
// ASSERT cannot be used in a function that returns a value; the caller then goes on with a default
// outcome.
Ran RunHelper(const std::vector<std::string>& argv, seconds limit = seconds(60), std::stop_token stop = {}) {
  Ran ran;
  CommandDeadline deadline(SystemClock(), limit);
  auto got = RunCommand(argv, stop, deadline, [&](std::string_view line, bool isStderr) {
    (isStderr ? ran.err : ran.out).emplace_back(line);
  });
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().Message());
  if (got) ran.outcome = *got;
  return ran;
}

TEST(WindowsCommandTest, ArgumentsArriveExactlyAsSplit) {
  // Each word strains the quoting differently: a space, a quote, a backslash at the end, nothing
  // at all, non-ASCII letters, and a backslash before a quote, which the usual C runtime rules
  // write as three backslashes and the quote. The brackets in the helper's output make the empty
  // word visible as [].
  std::vector<std::string> words = {"a b", "q\"uote", R"(back\slash\)", "", "žluť", R"(\\server\x\" y)"};
  std::vector<std::string> argv = {Helper(), "args"};
  argv.insert(argv.end(), words.begin(), words.end());
  Ran ran = RunHelper(argv);
  std::vector<std::string> expected;
  for (const std::string& w : words) expected.push_back("[" + w + "]");
  EXPECT_EQ(ran.out, expected);
  EXPECT_EQ(ran.outcome.exitCode, 0);
}

// A command line is text, not a path: however long, it reaches the
// program unchanged (never normalised as a path would be: "/" turned into
// "\\", "x/../" dropped).
TEST(WindowsCommandTest, ALongCommandLineArrivesWhole) {
  // 305 and 265 characters, both beyond the classic 260-character path limit, and both looking
  // like paths.
  std::vector<std::string> words = {std::string(300, 'x') + "/../y", "C:/vostrel/" + std::string(250, 'y') + ".log"};
  std::vector<std::string> argv = {Helper(), "args"};
  argv.insert(argv.end(), words.begin(), words.end());
  Ran ran = RunHelper(argv);
  EXPECT_EQ(ran.out, (std::vector<std::string>{"[" + words[0] + "]", "[" + words[1] + "]"}));
  EXPECT_EQ(ran.outcome.exitCode, 0);
}

TEST(WindowsCommandTest, StandardInputIsEmpty) {
  // The helper must meet the end of input at once instead of waiting on the test's own input.
  Ran ran = RunHelper({Helper(), "stdin"});
  EXPECT_EQ(ran.out, std::vector<std::string>{"stdin bytes 0"});
}

TEST(WindowsCommandTest, BatchFilesRunThroughTheCommandProcessor) {
  testing::TempDir tmp;
  std::string script = JoinPath(tmp.path(), "check it.cmd");
  // %~1 drops the quotes around the argument, so its spaces must have survived as one argument.
  // The space before 1>&2 belongs to what echo prints, hence "err " below. The script's own name
  // has a space too, so it needs quoting as well.
  ASSERT_TRUE(File::OpenAppend(script)->Append("@echo off\r\necho first=%~1\r\necho err 1>&2\r\nexit /b 3\r\n"));
  Ran ran = RunHelper({script, "a b c"});
  EXPECT_EQ(ran.out, std::vector<std::string>{"first=a b c"});
  EXPECT_EQ(ran.err, std::vector<std::string>{"err "});
  EXPECT_EQ(ran.outcome.exitCode, 3);
}

TEST(WindowsCommandTest, ProgramsAreFoundOnPathWithTheirExtension) {
  // Neither a directory nor .exe is given, so both have to be found.
  Ran ran = RunHelper({"cmd", "/c", "echo found"});
  EXPECT_EQ(ran.out, std::vector<std::string>{"found"});
  CommandDeadline limit(SystemClock(), seconds(10));
  auto missing = RunCommand({"vostrel-no-such-program"}, {}, limit, [](auto, bool) {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message().rfind("start vostrel-no-such-program: ", 0), 0u) << missing.error().Message();
}

TEST(WindowsCommandTest, TheTimeLimitEndsTheCommandAndWhatItStarted) {
  testing::TempDir tmp;
  std::string pidFile = JoinPath(tmp.path(), "child.pid");
  // The helper writes its child's process id to pidFile and goes on running, so this takes the
  // full ten seconds.
  Ran ran = RunHelper({Helper(), "spawn", pidFile}, seconds(10));
  // When the helper could not start its child it says why on standard error.
  std::string why = "exit code " + std::to_string(ran.outcome.exitCode) + ", standard error:";
  for (const std::string& line : ran.err) why += " " + line;
  EXPECT_TRUE(ran.outcome.timedOut) << why;
  EXPECT_EQ(ran.out, std::vector<std::string>{"spawned"}) << why;
  // Without a pid file the fallback gives 0, which the next check rejects before OpenProcess is
  // tried.
  DWORD child = static_cast<DWORD>(std::stoul(ReadWholeFile(pidFile).value_or("0")));
  ASSERT_NE(child, 0u);
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, child);
  // No handle is taken to mean that the child has already gone, which leaves nothing to wait for.
  if (h != nullptr) {
    // Ending is asynchronous; a generous bound, not a speed requirement.
    EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0) << "the child still runs";
    CloseHandle(h);
  }
}

TEST(WindowsCommandTest, AStopEndsTheCommandAtOnce) {
  std::stop_source stop;
  // Declared after stop, so it is destroyed first: its destructor joins the thread while the
  // source still exists.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop.request_stop();
  });
  // The limit is far longer than the half second before the stop, so stopped without timedOut
  // shows which of the two ended the command.
  Ran ran = RunHelper({Helper(), "sleep", "600"}, seconds(600), stop.get_token());
  EXPECT_TRUE(ran.outcome.stopped);
  EXPECT_FALSE(ran.outcome.timedOut);
}

}  // namespace
}  // namespace vostrel::common
