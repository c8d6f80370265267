// The real agent's own health as values, and its read positions across
// restarts.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/agent_files.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_receiver.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using testing::Config;
using testing::Count;
using testing::DataValues;
using testing::LogCheck;
using testing::WaitFor;

const std::string kBinary = VOSTREL_BINARY;

double VmRSS(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  }
  return -1;
}

std::string AgentChecks() {
  const char* types[] = {"agent_dropped",      "agent_sendfailed", "agent_queued", "agent_lastsent", "agent_novalue",
                         "agent_skippedlines", "agent_killed",     "agent_rss",    "agent_cpu"};
  std::string xml;
  for (int i = 0; i < 9; ++i) {
    xml += "<check parnum=\"" + std::to_string(i + 1) + "\" parname=\"" + types[i] +
           "\" uom=\"n\" step=\"10\" active=\"yes\" group=\"agent\" type=\"" + types[i] + "\"/>\n";
  }
  return xml;
}

std::string Command(int parnum, const std::string& command, int timeout) {
  return "<check parnum=\"" + std::to_string(parnum) + "\" parname=\"cmd" + std::to_string(parnum) +
         "\" step=\"10\" active=\"yes\" group=\"command\" type=\"finde_digit\" execute=\"" + command + "\" timeout=\"" +
         std::to_string(timeout) + "\"><rule regexp=\"(\\d+)\"/></check>\n";
}

TEST(AgentHealth, ValuesMatchAnOutageOfTheRecipientAndItsEnd) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  std::string app = tmp.Join("app.log");
  tmp.Write("app.log", "");
  std::string checks = AgentChecks() + Command(10, "/nonexistent/vostrel-command", 5) + Command(11, "sleep 20", 2) +
                       LogCheck(12, app, "(.+)");
  // A name the resolver refuses without asking anybody (a label over 63
  // bytes): every delivery fails at once.
  std::string unreachable = Config("logdir=\"log\"", receiver.port(), checks);
  unreachable.replace(unreachable.find("127.0.0.1"), 9, std::string(64, 'a') + ".invalid");
  tmp.Write("v.xml", unreachable);
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  auto data = [&] { return tmp.Read("log/tovradata.log"); };
  auto values = [&](int parnum) { return DataValues(data(), parnum); };

  // The first step of the agent checks, then a line too long to keep.
  ASSERT_TRUE(WaitFor([&] { return values(4).size() >= 1; }, 30s)) << tmp.Read("log/vostrel.log");
  {
    std::ofstream out(app, std::ios::app);
    out << std::string(2 << 20, 'x') << "\n";
  }
  // Two steps unreachable, then the recipient is there.
  ASSERT_TRUE(WaitFor([&] { return values(4).size() >= 2; }, 30s));
  tmp.Write("v.xml", Config("logdir=\"log\"", receiver.port(), checks));
  agent.Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return values(4).size() >= 3; }, 30s));
  double rss = VmRSS(agent.pid());
  agent.Signal(SIGTERM);
  ASSERT_EQ(agent.Wait(30s).exitCode, 0);
  std::string log = tmp.Read("log/vostrel.log");

  auto first3 = [&](int parnum) {
    auto v = values(parnum);
    v.resize(3);
    return v;
  };
  auto sum = [](const std::vector<double>& v) { return v[0] + v[1] + v[2]; };
  EXPECT_EQ(first3(1), (std::vector<double>{0, 0, 0})) << "nothing was dropped";
  EXPECT_EQ(Count(log, "is full"), 0u);
  // Every failed delivery was counted, all of them before the third step.
  auto failed = first3(2);
  EXPECT_GT(failed[0], 0);
  // The message log names each of them too, the last ones at the first
  // delivery after the reload.
  double written = 0;
  std::smatch m;
  for (auto it = log.cbegin(); std::regex_search(it, log.cend(), m, std::regex(R"(ERROR (\d+) results not delivered)"));
       it = m.suffix().first) {
    written += std::stod(m[1]);
  }
  EXPECT_EQ(sum(failed), written) << log;
  auto lastSent = first3(4);
  // Nothing delivered since the start: a step more at each step (however
  // late a slow machine starts or takes the steps), then delivered again.
  EXPECT_GE(lastSent[0], 9.5);
  EXPECT_NEAR(lastSent[1] - lastSent[0], 10, 3);
  EXPECT_LE(lastSent[2], 10);
  EXPECT_EQ(first3(5), (std::vector<double>{2, 2, 2})) << "the failing and the killed command";
  EXPECT_EQ(sum(first3(6)), 1);
  // sleep 20 is killed 2 s into each of its steps: three kills before the
  // third agent step, whichever step window each falls into.
  EXPECT_EQ(sum(first3(7)), 3);
  EXPECT_NEAR(values(8)[2], rss, rss * 0.1);
  for (double cpu : first3(9)) {
    EXPECT_GE(cpu, 0);
    EXPECT_LT(cpu, 100);
  }
  // The values after the outage reached the recipient.
  EXPECT_TRUE(receiver.Receive(1s).has_value());
}

// Starts the agent on the log, waits for the start (its position saved),
// stops it with `signal`, then appends 500 lines: the first step of the next
// start counts exactly those.
TEST(AgentHealth, LinesWrittenWhileStoppedCountOnceAfterTheRestart) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  std::string app = tmp.Join("app.log");
  tmp.Write("app.log", "before\n");
  tmp.Write("v.xml", Config("logdir=\"log\" statedir=\"state\"", receiver.port(), LogCheck(1, app, "(line)")));
  auto data = [&] { return tmp.Read("log/tovradata.log"); };
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    size_t before = DataValues(data(), 1).size();
    size_t inits = Count(tmp.Read("log/vostrel.log"), "Init log-file");
    {
      testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
      ASSERT_TRUE(WaitFor([&] { return Count(tmp.Read("log/vostrel.log"), "Init log-file") > inits; }, 20s));
      agent.Signal(signal);
      agent.Wait(30s);
    }
    {
      std::ofstream out(app, std::ios::app);
      for (int i = 0; i < 500; ++i) out << "line " << i << "\n";
    }
    testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
    ASSERT_TRUE(WaitFor([&] { return DataValues(data(), 1).size() > before; }, 30s));
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(30s).exitCode, 0);
    EXPECT_EQ(DataValues(data(), 1)[before], 500);
  }
  // Every start but the very first went on from a saved position.
  std::string log = tmp.Read("log/vostrel.log");
  EXPECT_EQ(Count(log, "at the position"), 3u) << log;
}

}  // namespace
}  // namespace vostrel
