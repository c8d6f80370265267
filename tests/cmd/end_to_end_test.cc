// The real binary from start to stop: command checks delivered by UDP and
// HTTPS, signals, and what the process maps and reserves.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/run.h"
#include "support/console_lines.h"
#include "support/https_server.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_receiver.h"

namespace vostrel {
namespace {

const std::string kBinary = VOSTREL_BINARY;

// Seven checks cover the ways a command can end: normally, with a non-zero code, by timeout, not
// started at all, and with no output. Six of them deliver a value; the seventh is still running
// when SIGTERM comes.
TEST(EndToEnd, CommandChecksDeliverByUdpAndStopInOrder) {
  // Checks 1 and 2 have the same execute text, so one run serves both: one reads its stdout, the
  // other its stderr. The port goes in at run time because the receiver's socket determines it.
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  tmp.Write("v.xml", R"x(<vostrel>
<common logdir="log"/>
<server host="127.0.0.1" port=")x" +
                         std::to_string(receiver.port()) + R"x(" objcode="srv01-abcdefghi"/>
<check parnum="1" parname="out" uom="ms" step="10" active="yes" group="command" type="finde_digit" sendback="sum"
       execute="sh -c 'echo 5; echo 6; echo err 7 >&amp;2'" timeout="5"><rule regexp="^(\d+)$"/></check>
<check parnum="2" parname="err" uom="" step="10" active="yes" group="command" type="finde_digit" source="stderr"
       execute="sh -c 'echo 5; echo 6; echo err 7 >&amp;2'" timeout="5"><rule regexp="err (\d+)"/></check>
<check parnum="3" parname="code" uom="x" step="10" active="yes" group="command" type="finde_digit"
       execute="sh -c 'echo 1,5; exit 3'" timeout="5"><rule regexp="(.+)"/><calc operation="*2"/></check>
<check parnum="4" parname="slow" uom="x" step="10" active="yes" group="command" type="finde_digit"
       execute="sh -c 'echo 2; sleep 30'" timeout="2"><rule regexp="(\d)"/></check>
<check parnum="5" parname="missing" uom="x" step="10" active="yes" group="command" type="finde_string"
       execute="no-such-program-vostrel" timeout="5"><rule regexp="(.)"/></check>
<check parnum="6" parname="quiet" uom="x" step="10" active="yes" group="command" type="finde_digit"
       execute="true" timeout="5" default="0"><rule regexp="(.)"/></check>
<check parnum="7" parname="long" uom="x" step="10" active="yes" group="command" type="finde_digit"
       execute="sleep 600" timeout="600"><rule regexp="(.)"/></check>
</vostrel>)x");
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml")}, tmp.path());
  std::vector<std::string> got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends with six datagrams or at the deadline. The slowest of the six checks takes its 2 s
  // timeout, well within the step of 10 s, so no second value of a check should arrive among the
  // first six and upset the comparison.
  while (got.size() < 6 && std::chrono::steady_clock::now() < until) {
    if (auto d = receiver.Receive(std::chrono::milliseconds(500))) got.push_back(*d);
  }
  // The checks run independently and their datagrams arrive in no fixed order. Sorting as text
  // matches the list below because each parameter number has one digit.
  std::sort(got.begin(), got.end());
  // Check 1 sums its matches, 5 + 6 = 11. Check 3 reads the comma as a decimal point, 1.5 * 2 = 3,
  // and keeps the value despite exit code 3. Check 4 keeps the 2 printed before its timeout. Check
  // 5 gives 0 when the program cannot start, and check 6 sends its default for empty output.
  std::vector<std::string> want = {"srv01-abcdefghi:1:11.00", "srv01-abcdefghi:2:7.00", "srv01-abcdefghi:3:3.00",
                                   "srv01-abcdefghi:4:2.00",  "srv01-abcdefghi:5:0",    "srv01-abcdefghi:6:0"};
  EXPECT_EQ(got, want);

  // Check 7's command runs for ten minutes: a stop that waited for it would
  // not end within one, however slow the machine.
  agent.Signal(SIGTERM);
  testing::Outcome o = agent.Wait(std::chrono::seconds(60));
  EXPECT_EQ(o.exitCode, 0);
  std::vector<std::string> lines = testing::ConsoleLines(o.out);
  // Compares whole lines, not parts of them, so a changed level, name or member list fails.
  auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has("INFO MultiCheck-1 Start multi-check with members=1,2."));
  EXPECT_TRUE(has("ERROR MultiCheck-2 Command return code 3 \"sh -c 'echo 1,5; exit 3'\" (members=3)"));
  EXPECT_TRUE(
      has("WARN MultiCheck-3 Process timeout 2 sec. Cancel execution. \"sh -c 'echo 2; sleep 30'\" (members=4)"));
  EXPECT_TRUE(
      has("ERROR MultiCheck-4 Failed execute command no-such-program-vostrel start no-such-program-vostrel: "
          "No such file or directory (members=5)"));
  EXPECT_TRUE(has("WARN MultiCheck-5 Command has empty output. \"true\" (members=6)"));
  EXPECT_TRUE(has("1 out 11.00 ms"));
  // The blank at the end belongs to the line: the empty uom is still preceded by its separator.
  EXPECT_TRUE(has("2 err 7.00 "));
  EXPECT_EQ(lines.back(), "INFO Main Stop Vostrel.");
}

// An agent in daemon mode with one command check that measures at once,
// then waits an hour; started, and its first value received.
class HourlyAgentTest : public ::testing::Test {
 protected:
  // Waiting for the first value means that a test's signal meets the agent in its hour-long wait
  // and not during startup. A fatal failure here keeps the test body from running. The matched
  // string counts as 1.00.
  void SetUp() override {
    tmp_.Write("v.xml", R"x(<vostrel>
<common logdir="logs"/>
<server host="127.0.0.1" port=")x" +
                            std::to_string(receiver_.port()) + R"x(" objcode="srv01-abcdefghi"/>
<check parnum="1" parname="out" uom="" step="3600" active="yes" group="command" type="finde_string"
       execute="echo x" timeout="5"><rule regexp="(x)"/></check>
</vostrel>)x");
    agent_ = std::make_unique<testing::Running>(kBinary, std::vector<std::string>{"-cfg", tmp_.Join("v.xml"), "-d"},
                                                tmp_.path());
    ASSERT_EQ(receiver_.Receive(), "srv01-abcdefghi:1:1.00");
  }

  // Members are destroyed in reverse order, so the agent's handle goes first, while the receiver
  // and the directory still exist. It is a pointer because the agent can start only once SetUp has
  // written the configuration.
  testing::TempDir tmp_;
  testing::UdpReceiver receiver_;
  std::unique_ptr<testing::Running> agent_;
};

TEST_F(HourlyAgentTest, SigintDuringAWaitStopsAtOnce) {
  testing::Running& agent = *agent_;
  agent.Signal(SIGINT);
  agent.Signal(SIGINT);  // a second signal does not cut the stop short
  // Five seconds against a step of 3600: an agent that slept out its step before looking at the
  // signal would fail here.
  testing::Outcome o = agent.Wait(std::chrono::seconds(5));
  EXPECT_EQ(o.exitCode, 0);
  std::vector<std::string> log = testing::ConsoleLines(tmp_.Read("logs/vostrel.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "INFO Main Stop Vostrel.");
}

// libcurl, and the TLS libraries it brings, are loaded only for HTTPS.
TEST_F(HourlyAgentTest, AnAgentSendingByUdpMapsNoHttpsOrXmlLibrary) {
  testing::Running& agent = *agent_;
  std::ifstream maps("/proc/" + std::to_string(agent.pid()) + "/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // An empty text would let every search below pass without having looked at anything.
  EXPECT_FALSE(text.empty());
  // expat only while the configuration was read.
  for (const char* library : {"libcurl", "libssl", "libcrypto", "libgnutls", "libexpat"}) {
    EXPECT_EQ(text.find(library), std::string::npos) << library;
  }
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(std::chrono::seconds(30)).exitCode, 0);
}

TEST_F(HourlyAgentTest, ThreadsReserveHalfAMegabyteOfStackEach) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's thread-local block needs the default stacks";
#endif
  rlimit stack{};
  // The soft stack limit is what glibc takes as a new thread's default stack size, so it tells
  // which mapping size would betray a thread started without an explicit one.
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
  testing::Running& agent = *agent_;
  // Anonymous writable mappings by size: a thread's stack is one of them.
  std::map<uint64_t, int> sizes;
  std::ifstream maps("/proc/" + std::to_string(agent.pid()) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream in(line);
    std::string range, perms, offset, device, inode, path;
    in >> range >> perms >> offset >> device >> inode >> path;
    // Inode 0 and no path mean an anonymous mapping. For these the last read finds nothing and
    // path stays empty. A stack's guard page has no access rights and so is not counted.
    if (perms != "rw-p" || inode != "0" || !path.empty()) continue;
    // The bounds are hexadecimal without a prefix: 7f0000000000-7f0000080000 is 0x80000 bytes,
    // which is 512 KiB.
    uint64_t lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    uint64_t hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    ++sizes[hi - lo];
  }
  // The command check's worker and the delivery thread at least.
  EXPECT_GE(sizes[512 * 1024], 2) << ::testing::PrintToString(sizes);
  // With no limit there is no size to look for, and with a limit of 512 KiB the default could not
  // be told from the wanted size. At 8 MiB, for example, no mapping of 8388608 bytes may appear.
  if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur != 512 * 1024) {
    EXPECT_EQ(sizes[stack.rlim_cur], 0) << ::testing::PrintToString(sizes);
  }
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(std::chrono::seconds(30)).exitCode, 0);
}

TEST_F(HourlyAgentTest, UserSignalsDoNotEndTheAgent) {
  testing::Running& agent = *agent_;
  // Lower numbers than SIGTERM: were they fatal, they would act first.
  agent.Signal(SIGUSR1);
  agent.Signal(SIGUSR2);
  agent.Signal(SIGTERM);
  testing::Outcome o = agent.Wait(std::chrono::seconds(30));
  // Both user signals end a process by default, so a normal exit with the stop line last shows
  // that SIGTERM alone ended the run.
  EXPECT_EQ(o.exitCode, 0) << "signal " << o.signal;
  std::vector<std::string> log = testing::ConsoleLines(tmp_.Read("logs/vostrel.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "INFO Main Stop Vostrel.");
}

// Calls cmd::Run on a thread of the test instead of starting the binary, which lets the options
// name the test server's own CA file.
TEST(EndToEnd, HttpPostDeliversCommandResults) {
  testing::TempDir tmp;
  testing::HttpsServer server(testing::Pki().serverCert, testing::Pki().serverKey);
  // The agent shares the test's working directory here, so logdir is an absolute path.
  tmp.Write("v.xml", R"x(<vostrel>
<common logdir=")x" + tmp.Join("log") +
                         R"x(" sender="http-post"/>
<server host="127.0.0.1" port=")x" +
                         std::to_string(server.port()) +
                         R"x(" objcode="srv01-abcdefghi" authtype="basic" authuser="agent" authpwd="pw"/>
<check parnum="9" parname="out" uom="" step="3600" active="yes" group="command" type="finde_digit"
       execute="echo 4,25" timeout="5"><rule regexp="(.+)"/></check>
</vostrel>)x");
  std::stop_source stop;
  int code = -1;
  {
    // The lambda takes no stop token, so the jthread's own stop request does not reach the agent;
    // only the stop source above ends it. Leaving the block joins the thread, which makes it sound
    // to read code afterwards.
    std::jthread agent([&] {
      cmd::RunOptions options;
      options.httpsCAFile = testing::Pki().caFile;
      // The whole agent on the real clock, as the entry runs it.
      code = cmd::Run(stop.get_token(), cmd::Args({"-cfg", tmp.Join("v.xml")}), true, common::SystemClock(), options);
    });
    // Must not be an ASSERT: returning before request_stop would leave the jthread's destructor
    // waiting for an agent nobody stops.
    EXPECT_TRUE(server.WaitForRequests(1, std::chrono::seconds(10)));
    stop.request_stop();
  }
  EXPECT_EQ(code, 0);
  auto reqs = server.Requests();
  // With a step of an hour, one request is all the check can cause. The fatal form guards the
  // indexing below.
  ASSERT_EQ(reqs.size(), 1u);
  // The decimal comma of the command's 4,25 is sent as a point, and the value travels as a JSON
  // string.
  EXPECT_EQ(reqs[0].body, R"({"ObjectId":"srv01-abcdefghi","ParNum":9,"Value":"4.25"})");
  EXPECT_EQ(reqs[0].headers["authorization"], "Basic YWdlbnQ6cHc=");
  std::vector<std::string> log = testing::ConsoleLines(tmp.Read("log/vostrel.log"));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "INFO Main Sender HTTP-POST to https://127.0.0.1:" + std::to_string(server.port())),
            log.end());
  EXPECT_EQ(log.back(), "INFO Main Stop Vostrel.");
}

}  // namespace
}  // namespace vostrel
