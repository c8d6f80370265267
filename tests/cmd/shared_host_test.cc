// The agent on a shared host, with the real binary: signals early in the
// start, the service manager's readiness, what it refuses to read or write,
// and a reload that must not lose a log line.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_files.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_receiver.h"

namespace vostrel {
namespace {

using testing::Config;
using testing::Count;
using testing::DataSum;
using testing::Echo;
using testing::LogCheck;
using testing::WaitFor;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build supplies the path through a macro. The tests below run it as a separate process, so
// they judge the agent by its exit status, its log files, its output and what reaches their
// sockets.
const std::string kBinary = VOSTREL_BINARY;

// Whether the process holds SIGHUP blocked (its first instruction does).
bool HoldsHangup(pid_t pid) {
  // If the process has already gone, the file does not open, the loop has no lines and the answer
  // is false. A caller polling for true therefore needs a deadline of its own.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The mask is hexadecimal and signal n is bit n-1. SIGHUP is 1, so its bit is the lowest: a
    // mask of 4001 holds signals 1 and 15 and gives true, while 4000 holds 15 alone and gives
    // false.
    if (line.starts_with("SigBlk:")) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGHUP - 1))) != 0;
  }
  return false;
}

// Between exec and a program's first instruction the kernel and the
// dynamic loader run (1 to 2 ms on a small virtual machine, for any
// program), where no program can hold a signal: the delays count from the
// first moment the process shows the signals held, its first instruction.
TEST(SharedHost, StopAndReloadSignalsRightAfterTheStartNeverKill) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  tmp.Write("v.xml", Config("logdir=\"log\"", receiver.port(), Echo(1, "echo 1")));
  for (auto delay : {0ms, 1ms, 2ms, 5ms, 10ms}) {
    for (int i = 0; i < 4; ++i) {
      testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
      // Looked at without a pause: the signals follow the hold at once or
      // after the delay.
      auto until = std::chrono::steady_clock::now() + 20s;
      // The deadline bounds the spin if the mask never shows SIGHUP. The round then goes on and
      // sends its signals anyway, and the checks below decide.
      while (!HoldsHangup(agent.pid()) && std::chrono::steady_clock::now() < until) {
      }
      std::this_thread::sleep_for(delay);
      // SIGHUP ends a process by default, so one that arrives unheld and without a handler would
      // show up as a signal in the outcome. Two sent while it is blocked merge into one pending
      // signal, because standard signals do not queue.
      agent.Signal(SIGHUP);
      agent.Signal(SIGHUP);
      if (!WaitFor([&] { return tmp.Read("log/vostrel.log").find("Start multi-check") != std::string::npos; }, 20s)) {
        agent.Signal(SIGTERM);
        // FAIL leaves the test at once. SIGTERM goes out first so that Wait can collect the output
        // of an agent that is still running.
        FAIL() << delay.count() << " ms: " << agent.Wait(30s).out;
      }
      agent.Signal(SIGTERM);
      testing::Outcome o = agent.Wait(30s);
      EXPECT_EQ(o.signal, 0) << delay.count() << " ms";
      EXPECT_EQ(o.exitCode, 0) << delay.count() << " ms";
      // The wait above looks for a line in the log, so a log left from one round would satisfy the
      // next before its agent had started.
      fs::remove_all(tmp.Join("log"));
    }
  }
}

// The test plays the service manager: it binds a datagram socket, names it in NOTIFY_SOCKET and
// reads the notices in order through the start, a good reload, a failed reload and the stop. Each
// recv takes one whole notice, so an extra or missing one shifts those that follow and fails the
// comparison.
TEST(SharedHost, TellsTheServiceManagerWhenReadyAndKeepsItsSocketFromCommands) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = tmp.Join("notify");
  // The comparison is strict because strcpy also writes the closing NUL into sun_path; a longer
  // temporary path stops the test here.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval wait{20, 0};
  // With the timeout, a notice that never comes makes recv return -1 after 20 seconds, which the
  // code below turns into an empty string, instead of blocking the test for good.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  // Lines of the commands' environment that name the socket, and a line
  // every environment has.
  auto count = [](int parnum, const std::string& what) {
    return "<check parnum=\"" + std::to_string(parnum) +
           "\" parname=\"env\" step=\"10\" active=\"yes\" "
           "group=\"command\" type=\"finde_string\" execute=\"env\" timeout=\"5\"><rule regexp=\"^(" +
           what + ")=\"/></check>\n";
  };
  // PATH is the control. Without it, a command that printed nothing at all would also give 0 for
  // NOTIFY_SOCKET and pass.
  tmp.Write("v.xml", Config("logdir=\"log\"", receiver.port(), count(1, "NOTIFY_SOCKET") + count(2, "PATH")));
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  // The variable belongs to the test process, so it is removed right after the start; agents
  // started by later tests would otherwise inherit it.
  unsetenv("NOTIFY_SOCKET");
  char buf[64] = {};
  ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "READY=1");
  std::vector<std::string> values = {receiver.Receive(20s).value_or("none"), receiver.Receive(20s).value_or("none")};
  // The two checks may report in either order, so the values are sorted before they are compared.
  // A value that did not come within its wait appears as "none".
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"srv01-abcdefghi:1:0.00", "srv01-abcdefghi:2:1.00"}));
  // A reload is announced, and so is its outcome, good or bad.
  auto next = [&] {
    char text[1024] = {};
    ssize_t got = recv(fd, text, sizeof text - 1, 0);
    return std::string(text, got > 0 ? static_cast<size_t>(got) : 0);
  };
  agent.Signal(SIGHUP);
  // The streamed part is evaluated only when the expectation fails, so Wait does not run on the
  // good path, where the agent must live on for the next steps.
  EXPECT_TRUE(next().starts_with("RELOADING=1\nMONOTONIC_USEC=")) << agent.Wait(30s).out;
  EXPECT_EQ(next(), "READY=1\nSTATUS=Reloaded configuration: 0 checks added, 0 changed, 0 removed, 2 kept.");
  // The root element is never closed, so the file is not well-formed XML and the reload has to
  // fail.
  tmp.Write("v.xml", "<vostrel>");
  agent.Signal(SIGHUP);
  EXPECT_TRUE(next().starts_with("RELOADING=1\nMONOTONIC_USEC="));
  const std::string failed = next();
  EXPECT_TRUE(failed.starts_with("READY=1\nSTATUS=Reload failed: ")) << failed;
  EXPECT_TRUE(failed.ends_with(". The running checks go on unchanged.")) << failed;
  // "READY=1" takes positions 0 to 6 and its newline is at 7, so the search from 8 finds any
  // second newline. One inside the error text would begin a new assignment in the notice.
  EXPECT_EQ(failed.find('\n', 8), std::string::npos) << failed;
  agent.Signal(SIGTERM);
  EXPECT_EQ(next(), "STOPPING=1");
  EXPECT_EQ(agent.Wait(30s).exitCode, 0);
  close(fd);
}

// A service manager that never reads its socket (the queue full) must not
// hold the agent: the notice fails, is said once, and the agent still stops
// at SIGTERM.
TEST(SharedHost, AFullNotificationSocketNeitherHangsTheStartNorTheStop) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = tmp.Join("notify");
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(filler, 0);
  int queued = 0;
  // MSG_DONTWAIT makes a full queue return an error instead of blocking the test itself. The count
  // is a cap, so the loop ends even if sends keep succeeding.
  while (sendto(filler, "X=1", 3, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 3 &&
         queued < 100000) {
    ++queued;
  }
  // EAGAIN tells a full queue from other failures, such as a wrong address, which would leave the
  // test without its precondition.
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << queued;
  close(filler);

  tmp.Write("v.xml", Config("logdir=\"log\"", receiver.port(), Echo(1, "echo 1")));
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  unsetenv("NOTIFY_SOCKET");
  // A value that arrives shows that the checks run although the readiness notice could not be
  // delivered.
  EXPECT_TRUE(receiver.Receive(30s).has_value());
  ASSERT_TRUE(WaitFor([&] { return tmp.Read("log/vostrel.log").find("READY=1") != std::string::npos; }, 30s));
  agent.Signal(SIGTERM);
  testing::Outcome o = agent.Wait(30s);
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exitCode, 0);
  std::string log = tmp.Read("log/vostrel.log");
  // Counted after the agent has ended, so the single warning covers the whole run, the stop
  // included.
  EXPECT_EQ(Count(log, "WARN Main Failed tell the service manager"), 1u) << log;
  EXPECT_NE(log.find("Stop Vostrel."), std::string::npos) << log;
  close(fd);
}

// Two agents with their own log directories but one state directory would
// overwrite each other's positions: the second keeps none, and says so.
TEST(SharedHost, ASecondAgentOnTheSameStateDirectoryKeepsNoPositions) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  std::string app = tmp.Join("app.log");
  tmp.Write("app.log", "");
  std::string state = tmp.Join("state");
  // The log directory is relative and resolves under each agent's own working directory, a or b,
  // while the state directory is absolute and therefore shared.
  tmp.Write("a/v.xml", Config("logdir=\"log\" statedir=\"" + state + "\"", receiver.port(), LogCheck(1, app, "(x)")));
  tmp.Write("b/v.xml", Config("logdir=\"log\" statedir=\"" + state + "\"", receiver.port(), LogCheck(1, app, "(x)")));
  testing::Running first(kBinary, {"-cfg", tmp.Join("a/v.xml"), "-d"}, tmp.Join("a"));
  // The first agent must be up before the second starts; otherwise either could win the state
  // directory and the expectations on the two logs could swap.
  ASSERT_TRUE(WaitFor([&] { return tmp.Read("a/log/vostrel.log").find("Init log-file") != std::string::npos; }, 30s));
  testing::Running second(kBinary, {"-cfg", tmp.Join("b/v.xml"), "-d"}, tmp.Join("b"));
  ASSERT_TRUE(WaitFor([&] { return tmp.Read("b/log/vostrel.log").find("Init log-file") != std::string::npos; }, 30s));
  second.Signal(SIGTERM);
  first.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(30s).exitCode, 0);
  EXPECT_EQ(first.Wait(30s).exitCode, 0);
  std::string a = tmp.Read("a/log/vostrel.log"), b = tmp.Read("b/log/vostrel.log");
  EXPECT_NE(a.find("INFO Main Reading positions are kept in " + state), std::string::npos) << a;
  EXPECT_NE(b.find("WARN Main State directory " + state + " not used: it is in use by another agent."),
            std::string::npos)
      << b;
  EXPECT_EQ(b.find("Reading positions are kept"), std::string::npos) << b;
}

// Check 1 stays the same across the reload and counts one for each appended line, so its sum in
// the data log shows both a lost line and one read twice. Check 2 changes its pattern, which gives
// the reload something to do on the same file.
TEST(SharedHost, AReloadKeepsEveryLineOfAnUnchangedCheckAndItsLogDirectory) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  std::string app = tmp.Join("app.log");
  tmp.Write("app.log", "");
  std::string logdir = tmp.Join("log");
  tmp.Write("v.xml",
            Config("logdir=\"" + logdir + "\"", receiver.port(), LogCheck(1, app, "(line)") + LogCheck(2, app, "(1)")));
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  ASSERT_TRUE(WaitFor([&] { return tmp.Read("log/vostrel.log").find("Init log-file") != std::string::npos; }, 20s));
  auto write = [&](int from, int to) {
    std::ofstream out(app, std::ios::app);
    for (int i = from; i < to; ++i) out << "line " << i << "\n";
  };
  write(0, 130);
  // Waiting for the full 130 puts the reload after the first batch and before the second,
  // write(130, 300), which adds 170 to reach 300.
  ASSERT_TRUE(WaitFor([&] { return DataSum(tmp.Read("log/tovradata.log"), 1) == 130; }, 40s));

  // Only check 2 changes, and the log directory is spelt another way.
  tmp.Write("v.xml", Config("logdir=\"" + logdir + "/./\"", receiver.port(),
                            LogCheck(1, app, "(line)") + LogCheck(2, app, "(2)")));
  agent.Signal(SIGHUP);
  ASSERT_TRUE(
      WaitFor([&] { return tmp.Read("log/vostrel.log").find("Reloaded configuration") != std::string::npos; }, 20s))
      << tmp.Read("log/vostrel.log");
  write(130, 300);
  // The wait accepts more than 300 so that lines read twice end it too; the exact comparison after
  // the stop then rejects them.
  EXPECT_TRUE(WaitFor([&] { return DataSum(tmp.Read("log/tovradata.log"), 1) >= 300; }, 40s));
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(30s).exitCode, 0);

  EXPECT_EQ(DataSum(tmp.Read("log/tovradata.log"), 1), 300);
  std::string log = tmp.Read("log/vostrel.log");
  // One line for the whole run means the file was not initialised again by the reload, although
  // one of the two checks on it changed.
  EXPECT_EQ(Count(log, "Init log-file"), 1u) << log;
  EXPECT_EQ(Count(log, "INFO Main Reloaded configuration: 0 checks added, 1 changed, 0 removed, 1 kept."), 1u) << log;
  // The new spelling with "/./" names the same directory, so the agent must not take its own hold
  // on it for another agent's.
  EXPECT_EQ(Count(log, "in use by another agent"), 0u) << log;
}

TEST(SharedHost, TheTestRefusesALogDirectoryTheRunCouldNotWrite) {
  // Root passes ordinary permission checks, so the test needs a directory that refuses even root,
  // and skips where /proc/1 does not.
  if (geteuid() != 0 || access("/proc/1", W_OK) == 0) GTEST_SKIP() << "needs root and a read-only /proc/1";
  testing::TempDir tmp;
  tmp.Write("v.xml", Config("logdir=\"/proc/1\"", 9, Echo(1, "echo 1")));
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-test"}, tmp.path());
  EXPECT_EQ(o.exitCode, 1) << o.out;
  EXPECT_NE(o.out.find("ERROR log directory /proc/1 is not writable"), std::string::npos) << o.out;
}

TEST(SharedHost, AFileNameCannotWriteALineOfItsOwn) {
  testing::TempDir tmp;
  tmp.Write("v.xml",
            "<vostrel><common logdir=\"log\"/><server host=\"127.0.0.1\" port=\"9\" objcode=\"srv01-abcdefghi\"/>"
            "<include><cfgfile path=\"conf.d/*.xml\"/></include></vostrel>");
  // The newline in the name is real. Printed as it is, it would put "ERROR forged.xml" at the
  // start of a line, like a message of the agent's own.
  tmp.Write("conf.d/a\nERROR forged.xml", "<vostrel>" + Echo(1, "echo 1") + "</vostrel>");
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-list"}, tmp.path());
  EXPECT_EQ(o.exitCode, 0) << o.out;
  // The doubled backslash in the literal stands for one, so the output must show a backslash and
  // an n where the name has its newline.
  EXPECT_NE(o.out.find("conf.d/a\\nERROR forged.xml"), std::string::npos) << o.out;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.starts_with("ERROR forged")) << o.out;
}

TEST(SharedHost, AWorldReadablePasswordIsNamedAtTheStart) {
  testing::TempDir tmp;
  std::string config =
      "<vostrel><common logdir=\"log\" sender=\"HTTP-POST\"/><server host=\"127.0.0.1\" port=\"9\" "
      "objcode=\"srv01-abcdefghi\" authtype=\"basic\" authuser=\"u\" authpwd=\"secret\"/>" +
      Echo(1, "echo 1") + "</vostrel>";
  tmp.Write("v.xml", config);
  const std::string warning = "holds authpwd and is readable by every user";
  // The mode is set explicitly, so the result does not depend on the umask under which the file
  // was written.
  ASSERT_EQ(chmod(tmp.Join("v.xml").c_str(), 0644), 0);
  testing::Outcome open = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-list"}, tmp.path());
  EXPECT_EQ(Count(open.out, warning), 1u) << open.out;
  // The warning names the attribute; the password itself must not appear in the output.
  EXPECT_EQ(open.out.find("secret"), std::string::npos) << open.out;
  // The content stays the same and only the mode changes, so the missing warning below can come
  // from nothing but the permissions.
  ASSERT_EQ(chmod(tmp.Join("v.xml").c_str(), 0600), 0);
  testing::Outcome closed = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-list"}, tmp.path());
  EXPECT_EQ(Count(closed.out, warning), 0u) << closed.out;
}

}  // namespace
}  // namespace vostrel
