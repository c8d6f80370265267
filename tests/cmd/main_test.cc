// The entry, run as the real binary.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "support/process.h"
#include "support/tempdir.h"

namespace vostrel {
namespace {

const std::string kBinary = VOSTREL_BINARY;

const std::string kHelp =
    "Vostrel version 4.0.0\n\nOptions:\n"
    "-cfg, -c     Path to configuration-file. Default vostrel.xml, cfg/vostrel.xml,\n"
    "             ../cfg/vostrel.xml or /etc/tovra/vostrel.xml (Linux)\n"
    "-list, -l    List all checks defined in configuration-file.\n"
    "-daemon, -d  Write messages to logfile instead console. Use this option if run\n"
    "             in background. As Windows-Service always enabled.\n"
    "-version, -v Show version.\n"
    "-help, -h    Show this help.\n"
    "-test, -t    Run every active check once and show its value; send nothing.\n";

TEST(Main, PrintsTheHelpForEveryForm) {
  const std::vector<std::vector<std::string>> forms = {
      {"-h"}, {"-HELP"}, {"--he"}, {"-?"}, {"--?"}, {"-help", "-version"}, {"-version", "-h"}};
  for (const auto& args : forms) {
    testing::Outcome o = testing::RunProgram(kBinary, args);
    EXPECT_EQ(o.exitCode, 0) << args[0];
    EXPECT_EQ(o.out, kHelp) << args[0];
    EXPECT_EQ(o.err, "");
  }
}

TEST(Main, PrintsTheVersionWithoutReadingTheConfiguration) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-v"}, {"--VERSION"}, {"-version", "-cfg", "/no/such/file"}}) {
    testing::Outcome o = testing::RunProgram(kBinary, args);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, "4.0.0\n");
  }
}

TEST(Main, MissingConfigurationEndsWithCodeOne) {
  testing::TempDir dir;
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", dir.Join("none.xml")});
  EXPECT_EQ(o.exitCode, 1);
  // Every console line starts with the local time stamp.
  EXPECT_TRUE(std::regex_search(o.out, std::regex(R"(^\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} INFO Starting in /)")))
      << o.out;
  EXPECT_NE(o.out.find(" ERROR failed process configuration file " + dir.Join("none.xml")), std::string::npos)
      << o.out;
}

}  // namespace
}  // namespace vostrel

namespace vostrel {
namespace {

// Console lines without their time stamps.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string line = out.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    static const std::regex stamp(R"(^\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} )");
    lines.push_back(std::regex_replace(line, stamp, ""));
  }
  return lines;
}

TEST(Run, ReportsLoadFailuresOnTheConsoleWithCodeOne) {
  testing::TempDir tmp;
  tmp.Write("bad.xml", "<vostrel>\n<check></vostrel>");
  tmp.Write("inc.xml", "<vostrel><include><cfgfile path=\"gone.xml\"/></include></vostrel>");
  struct Case {
    std::string file;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"bad.xml",
       {"INFO Using the configuration file " + tmp.Join("bad.xml"),
        "ERROR failed process configuration file " + tmp.Join("bad.xml") + ". line 2: mismatched tag"}},
      {"inc.xml",
       {"INFO Using the configuration file " + tmp.Join("inc.xml"), "INFO Begin process included file gone.xml",
        "ERROR failed process include file gone.xml. stat gone.xml: No such file or directory"}},
  };
  for (const Case& c : cases) {
    testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join(c.file)}, tmp.path());
    EXPECT_EQ(o.exitCode, 1);
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // INFO Starting in ...
    EXPECT_EQ(lines, c.want);
  }
}

TEST(Run, ReportsALogDirectoryThatIsAFile) {
  testing::TempDir tmp;
  tmp.Write("logs", "");
  tmp.Write("v.xml", "<vostrel><common logdir=\"" + tmp.Join("logs") + "\"/></vostrel>");
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(Lines(o.out).back(), "ERROR log directory " + tmp.Join("logs") + " isn't directory");
}

TEST(Run, WritesTheStartLineAndTheWarningsToTheMessageLog) {
  testing::TempDir tmp;
  tmp.Write("v.xml", "<vostrel>\n<common logdir=\"" + tmp.Join("log") + "\"/>\n<check step=\"10s\"/>\n</vostrel>");
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-daemon"});
  std::vector<std::string> console = Lines(o.out);
  ASSERT_GE(console.size(), 3u);
  EXPECT_EQ(console[1], "INFO Using the configuration file " + tmp.Join("v.xml"));
  EXPECT_EQ(console[2], "INFO Log directory " + tmp.Join("log") + " not found! Try create this one.");
  std::vector<std::string> log = Lines(tmp.Read("log/vostrel.log"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "INFO Main Start Vostrel version 4.0.0 (linux/amd64)");
  EXPECT_EQ(log[1], "WARN ConfigProcessor " + tmp.Join("v.xml") + " <check> (line 3): <step> is not an integer: \"10s\"");
}

}  // namespace
}  // namespace vostrel

namespace vostrel {
namespace {

TEST(Run, ListsEveryCheckAfterTheValidationMessages) {
  testing::TempDir tmp;
  tmp.Write("v.xml", R"x(<vostrel>
<server host="127.0.0.1" objcode="srv01-abcdefghi"/>
<check parnum="1" parname="load" uom="ms" step="60" active="yes" group="command" type="finde_digit"
       execute="uptime" timeout="5"><rule regexp="(\d+)"/></check>
<check parnum="2" parname="off" active="no"/>
<check parnum="3" parname="free" step="10" active="yes" group="syslinux" type="mem_memfree"/>
<check parnum="4" parname="events" uom="" step="60" active="yes" group="eventlog" type="finde_string" path="System"/>
<include><cfgfile path="more.xml"/></include>
</vostrel>)x");
  tmp.Write("more.xml", R"x(<vostrel><check parnum="5" parname="root" uom="%" step="300" active="yes"
    group="syslinux" type="fs_space_used" path="/"/></vostrel>)x");
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-l"});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  std::vector<std::string> lines = Lines(o.out);
  lines.erase(lines.begin(), lines.begin() + 5);  // starting, using, include x2, start message
  std::vector<std::string> want = {
      "WARN ConfigProcessor Recipient port 0 out of range. Allowed 1-65535. Set default port=9888",
      "INFO ConfigProcessor Check parnum=2 parname=\"off\" is inactive.",
      "WARN ConfigProcessor Check parnum=3 Attribute \"uom\" not found! Set default \"-\"!",
      "ERROR ConfigProcessor Check parnum=4 is not suitable for current OS group=eventlog. Disable the check.",
      "List of checks:",
      "1 load ms Step=60 Active=true Group=command Type=finde_digit",
      "2 off  Step=0 Active=false Group= Type=",
      "3 free - Step=10 Active=true Group=syslinux Type=mem_memfree",
      "4 events  Step=60 Active=false Group=eventlog Type=finde_string",
      "5 root % Step=300 Active=true Group=syslinux Type=fs_spaceused",
  };
  EXPECT_EQ(lines, want);
}

TEST(Run, FatalValidationAndNoActiveCheckEndWithCodeTwo) {
  testing::TempDir tmp;
  tmp.Write("fatal.xml", R"x(<vostrel><check parnum="1" parname="x" active="no"/></vostrel>)x");
  tmp.Write("idle.xml",
            R"x(<vostrel><server objcode="srv01-abcdefghi" port="1"/><check parnum="1" parname="x" active="no"/></vostrel>)x");
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string last;
  };
  const Case cases[] = {
      {"fatal.xml", {"-list"}, "ERROR ConfigProcessor missing element <server>. Abort operation!"},
      {"fatal.xml", {}, "ERROR ConfigProcessor missing element <server>. Abort operation!"},
      {"idle.xml", {}, "ERROR Main No active check. Abort operation!"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-cfg", tmp.Join(c.file)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::Outcome o = testing::RunProgram(kBinary, args);
    EXPECT_EQ(o.exitCode, 2) << c.file;
    EXPECT_EQ(Lines(o.out).back(), c.last);
    EXPECT_EQ(o.out.find("List of checks:"), std::string::npos);
  }
}

}  // namespace
}  // namespace vostrel

#include <signal.h>

#include <algorithm>

#include "support/udp_receiver.h"

namespace vostrel {
namespace {

TEST(EndToEnd, CommandChecksDeliverByUdpAndStopInOrder) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  tmp.Write("v.xml", R"x(<vostrel>
<common logdir="log"/>
<server host="127.0.0.1" port=")x" + std::to_string(receiver.port()) + R"x(" objcode="srv01-abcdefghi"/>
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
  while (got.size() < 6 && std::chrono::steady_clock::now() < until) {
    if (auto d = receiver.Receive(std::chrono::milliseconds(500))) got.push_back(*d);
  }
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {"srv01-abcdefghi:1:11.00", "srv01-abcdefghi:2:7.00", "srv01-abcdefghi:3:3.00",
                                   "srv01-abcdefghi:4:2.00",  "srv01-abcdefghi:5:0",    "srv01-abcdefghi:6:0"};
  EXPECT_EQ(got, want);

  // Check 7's command runs for ten minutes: a stop that waited for it would
  // not end within one, however slow the machine.
  agent.Signal(SIGTERM);
  testing::Outcome o = agent.Wait(std::chrono::seconds(60));
  EXPECT_EQ(o.exitCode, 0);
  std::vector<std::string> lines = Lines(o.out);
  auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has("INFO MultiCheck-1 Start multi-check with members=1,2."));
  EXPECT_TRUE(has("ERROR MultiCheck-2 Command return code 3 \"sh -c 'echo 1,5; exit 3'\""));
  EXPECT_TRUE(has("WARN MultiCheck-3 Process timeout 2 sec. Cancel execution. \"sh -c 'echo 2; sleep 30'\""));
  EXPECT_TRUE(has("ERROR MultiCheck-4 Failed execute command no-such-program-vostrel start no-such-program-vostrel: "
                  "No such file or directory"));
  EXPECT_TRUE(has("WARN MultiCheck-5 Command has empty output. \"true\""));
  EXPECT_TRUE(has("1 out 11.00 ms"));
  EXPECT_TRUE(has("2 err 7.00 "));
  EXPECT_EQ(lines.back(), "INFO Main Stop Vostrel.");
}

// One command check that measures at once, then waits an hour.
std::string OneHourlyCommand(uint16_t port) {
  return R"x(<vostrel>
<common logdir="logs"/>
<server host="127.0.0.1" port=")x" + std::to_string(port) + R"x(" objcode="srv01-abcdefghi"/>
<check parnum="1" parname="out" uom="" step="3600" active="yes" group="command" type="finde_string"
       execute="echo x" timeout="5"><rule regexp="(x)"/></check>
</vostrel>)x";
}

TEST(EndToEnd, SigintDuringAWaitStopsAtOnce) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  tmp.Write("v.xml", OneHourlyCommand(receiver.port()));
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  EXPECT_EQ(receiver.Receive(), "srv01-abcdefghi:1:1.00");
  agent.Signal(SIGINT);
  agent.Signal(SIGINT);  // a second signal does not cut the stop short
  testing::Outcome o = agent.Wait(std::chrono::seconds(5));
  EXPECT_EQ(o.exitCode, 0);
  std::vector<std::string> log = Lines(tmp.Read("logs/vostrel.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "INFO Main Stop Vostrel.");
}

// libcurl, and the TLS libraries it brings, are loaded only for HTTPS.
TEST(EndToEnd, AnAgentSendingByUdpMapsNoHttpsOrXmlLibrary) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  tmp.Write("v.xml", OneHourlyCommand(receiver.port()));
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  EXPECT_EQ(receiver.Receive(), "srv01-abcdefghi:1:1.00");
  std::ifstream maps("/proc/" + std::to_string(agent.pid()) + "/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty());
  // expat only while the configuration was read.
  for (const char* library : {"libcurl", "libssl", "libcrypto", "libgnutls", "libexpat"}) {
    EXPECT_EQ(text.find(library), std::string::npos) << library;
  }
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(std::chrono::seconds(30)).exitCode, 0);
}

TEST(EndToEnd, ThreadsReserveHalfAMegabyteOfStackEach) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's thread-local block needs the default stacks";
#endif
  rlimit stack{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  tmp.Write("v.xml", OneHourlyCommand(receiver.port()));
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  EXPECT_EQ(receiver.Receive(), "srv01-abcdefghi:1:1.00");
  // Anonymous writable mappings by size: a thread's stack is one of them.
  std::map<uint64_t, int> sizes;
  std::ifstream maps("/proc/" + std::to_string(agent.pid()) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream in(line);
    std::string range, perms, offset, device, inode, path;
    in >> range >> perms >> offset >> device >> inode >> path;
    if (perms != "rw-p" || inode != "0" || !path.empty()) continue;
    uint64_t lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    uint64_t hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    ++sizes[hi - lo];
  }
  // The command check's worker and the delivery thread at least.
  EXPECT_GE(sizes[512 * 1024], 2) << ::testing::PrintToString(sizes);
  if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur != 512 * 1024) {
    EXPECT_EQ(sizes[stack.rlim_cur], 0) << ::testing::PrintToString(sizes);
  }
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(std::chrono::seconds(30)).exitCode, 0);
}

TEST(EndToEnd, UserSignalsDoNotEndTheAgent) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  tmp.Write("v.xml", OneHourlyCommand(receiver.port()));
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  EXPECT_EQ(receiver.Receive(), "srv01-abcdefghi:1:1.00");
  // Lower numbers than SIGTERM: were they fatal, they would act first.
  agent.Signal(SIGUSR1);
  agent.Signal(SIGUSR2);
  agent.Signal(SIGTERM);
  testing::Outcome o = agent.Wait(std::chrono::seconds(30));
  EXPECT_EQ(o.exitCode, 0) << "signal " << o.signal;
  std::vector<std::string> log = Lines(tmp.Read("logs/vostrel.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "INFO Main Stop Vostrel.");
}

}  // namespace
}  // namespace vostrel

#include "cmd/run.h"
#include "support/https_server.h"

namespace vostrel {
namespace {

TEST(EndToEnd, HttpPostDeliversCommandResults) {
  testing::TempDir tmp;
  testing::HttpsServer server(testing::Pki().serverCert, testing::Pki().serverKey);
  tmp.Write("v.xml", R"x(<vostrel>
<common logdir=")x" + tmp.Join("log") + R"x(" sender="http-post"/>
<server host="127.0.0.1" port=")x" + std::to_string(server.port()) +
                         R"x(" objcode="srv01-abcdefghi" authtype="basic" authuser="agent" authpwd="pw"/>
<check parnum="9" parname="out" uom="" step="3600" active="yes" group="command" type="finde_digit"
       execute="echo 4,25" timeout="5"><rule regexp="(.+)"/></check>
</vostrel>)x");
  std::stop_source stop;
  int code = -1;
  {
    std::jthread agent([&] {
      cmd::RunOptions options;
      options.httpsCAFile = testing::Pki().caFile;
      code = cmd::run(stop.get_token(), cmd::Args({"-cfg", tmp.Join("v.xml")}), true, options);
    });
    EXPECT_TRUE(server.WaitForRequests(1, std::chrono::seconds(10)));
    stop.request_stop();
  }
  EXPECT_EQ(code, 0);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"ObjectId":"srv01-abcdefghi","ParNum":9,"Value":"4.25"})");
  EXPECT_EQ(reqs[0].headers["authorization"], "Basic YWdlbnQ6cHc=");
  std::vector<std::string> log = Lines(tmp.Read("log/vostrel.log"));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "INFO Main Sender HTTP-POST to https://127.0.0.1:" + std::to_string(server.port())),
            log.end());
  EXPECT_EQ(log.back(), "INFO Main Stop Vostrel.");
}

}  // namespace
}  // namespace vostrel

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <map>

namespace vostrel {
namespace {

// The bundled example with its includes, as the README's run command and the
// package read it: every check valid, no parameter number twice.
TEST(EndToEnd, ExampleConfigurationWithItsIncludesIsValid) {
  std::string examples = std::string(VOSTREL_SOURCE_DIR) + "/examples";
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", examples + "/vostrel.xml", "-list"}, examples);
  if (o.out.find("a privileged agent reads only what root alone can change") != std::string::npos) {
    GTEST_SKIP() << "the checkout is not root's own: " << o.out;
  }
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_NE(o.out.find("Include 2 checks from file conf.d/disk.xml"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Active=false"), std::string::npos) << o.out;
}

// The bundled example on this machine: plausible values from every kind.
TEST(EndToEnd, ExampleConfigurationSendsPlausibleLinuxValues) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  std::ifstream in(std::string(VOSTREL_SOURCE_DIR) + "/examples/vostrel.xml");
  std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  config.replace(config.find("port=\"9888\""), 11, "port=\"" + std::to_string(receiver.port()) + "\"");
  config.replace(config.find("/var/lib/vostrel"), 16, tmp.Join("state"));
  tmp.Write("v.xml", config);
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml")}, tmp.path());

  // Traffic through loopback while the first step of the rates runs.
  int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(9);  // discard: nobody listens, the bytes still cross lo
  std::string payload(1400, 'p');
  std::map<std::string, double> values;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  while (values.size() < 20 && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 20; ++i) {
      sendto(out, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    while (auto d = receiver.Receive(std::chrono::milliseconds(1))) {
      size_t a = d->find(':'), b = d->rfind(':');
      std::string value = d->substr(b + 1);
      if (value != "-") values[d->substr(a + 1, b - a - 1)] = std::stod(value);
    }
  }
  close(out);
  agent.Signal(SIGTERM);
  testing::Outcome o = agent.Wait(std::chrono::seconds(10));
  EXPECT_EQ(o.exitCode, 0);

  for (const char* parnum : {"1", "2", "10", "11", "12", "13", "20", "21", "22", "30", "31", "40", "41", "90", "91",
                             "92", "93", "94", "95", "96"}) {
    EXPECT_EQ(values.count(parnum), 1u) << "no value for parnum " << parnum << "\n" << o.out;
  }
  EXPECT_NEAR(values["12"] + values["13"], 100.0, 0.02);  // idle + total
  EXPECT_LE(values["10"] + values["11"], values["13"] + 0.02);

  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  double memTotal = 0;
  meminfo >> label >> memTotal;
  EXPECT_EQ(label, "MemTotal:");
  EXPECT_EQ(values["20"], static_cast<double>(static_cast<float>(memTotal)));

  testing::Outcome df = testing::RunProgram("/bin/df", {"-P", "/"});
  std::istringstream table(df.out);
  std::string line, fsName, total, used;
  std::getline(table, line);
  table >> fsName >> total >> used;
  EXPECT_NEAR(values["30"], 100.0 * std::stod(used) / std::stod(total), 1.0);

  EXPECT_EQ(values["90"], 0);  // nothing dropped
  EXPECT_EQ(values["91"], 0);  // nothing failed
  EXPECT_LE(values["93"], 10);  // delivered within the step
  EXPECT_EQ(values["94"], 0);   // every check gave a value
  EXPECT_GT(values["95"], 1000);  // KiB resident
  EXPECT_GT(values["40"], 10000.0);  // bytes per second received on lo
  EXPECT_GT(values["41"], 10000.0);
}

}  // namespace
}  // namespace vostrel
