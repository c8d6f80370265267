// Reloading the configuration of the running agent on SIGHUP, and one agent
// per log directory: the real binary, real UDP.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logger/dir_lock.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_receiver.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

const std::string kBinary = VOSTREL_BINARY;

std::string Command(int parnum, const std::string& output) {
  return "<check parnum=\"" + std::to_string(parnum) + "\" parname=\"cmd" + std::to_string(parnum) +
         "\" uom=\"\" step=\"10\" active=\"yes\" group=\"command\" type=\"finde_digit\" execute=\"echo " + output +
         "\" timeout=\"5\"><rule regexp=\"(\\d+)\"/></check>\n";
}

std::string Config(const std::string& logdir, uint16_t port, const std::string& checks) {
  return "<vostrel>\n<common logdir=\"" + logdir + "\"/>\n<server host=\"127.0.0.1\" port=\"" + std::to_string(port) +
         "\" objcode=\"srv01-abcdefghi\"/>\n" + checks + "</vostrel>\n";
}

// Datagrams until `count` have come or the limit passes, sorted.
std::vector<std::string> ReceiveSorted(testing::UdpReceiver& receiver, size_t count, std::chrono::seconds limit) {
  std::vector<std::string> got;
  auto until = std::chrono::steady_clock::now() + limit;
  while (got.size() < count && std::chrono::steady_clock::now() < until) {
    if (auto d = receiver.Receive(500ms)) got.push_back(*d);
  }
  std::sort(got.begin(), got.end());
  return got;
}

// Datagrams until each of `wanted` has come (a kept check's next step may
// come in between, on a machine slow to reload), or the limit passes; every
// one received is appended to `all`. Returns what came, sorted.
std::vector<std::string> ReceiveUntilEach(testing::UdpReceiver& receiver, std::vector<std::string> wanted,
                                          std::chrono::seconds limit, std::vector<std::string>& all) {
  std::vector<std::string> got;
  auto until = std::chrono::steady_clock::now() + limit;
  while (!wanted.empty() && std::chrono::steady_clock::now() < until) {
    if (auto d = receiver.Receive(500ms)) {
      got.push_back(*d);
      all.push_back(*d);
      std::erase(wanted, *d);
    }
  }
  std::sort(got.begin(), got.end());
  return got;
}

bool WaitForLine(const testing::TempDir& tmp, const std::string& file, const std::string& text,
                 std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (tmp.Read(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The data-log records as the datagrams of `objcode` would carry them.
std::vector<std::string> DataRecords(const std::string& log, const std::string& objcode) {
  std::vector<std::string> records;
  static const std::regex line(R"(^\S+ \S+ (\d+) \S+ (\S+))");
  size_t pos = 0;
  for (size_t nl; (nl = log.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::smatch m;
    std::string text = log.substr(pos, nl - pos);
    if (std::regex_search(text, m, line)) records.push_back(objcode + ":" + m[1].str() + ":" + m[2].str());
  }
  std::sort(records.begin(), records.end());
  return records;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Reload, SwitchesTheChecksWithoutLosingOrDoublingAResult) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  tmp.Write("v.xml", Config("log", receiver.port(), Command(1, "1") + Command(2, "2") + Command(3, "3")));
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  std::vector<std::string> all = ReceiveSorted(receiver, 3, 20s);
  ASSERT_EQ(all,
            (std::vector<std::string>{"srv01-abcdefghi:1:1.00", "srv01-abcdefghi:2:2.00", "srv01-abcdefghi:3:3.00"}));

  // 1 stays as it is, 2 goes, 3 changes, 4 comes.
  tmp.Write("v.xml", Config("log", receiver.port(), Command(1, "1") + Command(3, "33") + Command(4, "4")));
  agent.Signal(SIGHUP);
  std::vector<std::string> fresh =
      ReceiveUntilEach(receiver, {"srv01-abcdefghi:3:33.00", "srv01-abcdefghi:4:4.00"}, 20s, all);
  // Only the kept check besides: the removed one and the old text are gone.
  std::erase(fresh, "srv01-abcdefghi:1:1.00");
  EXPECT_EQ(fresh, (std::vector<std::string>{"srv01-abcdefghi:3:33.00", "srv01-abcdefghi:4:4.00"}));
  EXPECT_TRUE(WaitForLine(tmp, "log/vostrel.log",
                          "INFO Main Reloaded configuration: 1 checks added, 1 changed, 1 removed, 1 kept.", 10s));

  // A broken file changes nothing: the next steps come from the same set.
  tmp.Write("v.xml", "<vostrel>\n<check parnum=\"1\"");
  agent.Signal(SIGHUP);
  EXPECT_TRUE(WaitForLine(tmp, "log/vostrel.log", "ERROR Main Reload failed: failed process configuration file", 10s));
  std::vector<std::string> later = ReceiveUntilEach(
      receiver, {"srv01-abcdefghi:1:1.00", "srv01-abcdefghi:3:33.00", "srv01-abcdefghi:4:4.00"}, 30s, all);
  later.erase(std::unique(later.begin(), later.end()), later.end());
  EXPECT_EQ(later,
            (std::vector<std::string>{"srv01-abcdefghi:1:1.00", "srv01-abcdefghi:3:33.00", "srv01-abcdefghi:4:4.00"}));

  agent.Signal(SIGTERM);
  testing::Outcome o = agent.Wait(30s);
  EXPECT_EQ(o.exitCode, 0);
  while (auto d = receiver.Receive(300ms)) all.push_back(*d);
  std::sort(all.begin(), all.end());
  // Every value in the data log was delivered once, and nothing else.
  EXPECT_EQ(all, DataRecords(tmp.Read("log/tovradata.log"), "srv01-abcdefghi"));
  std::string log = tmp.Read("log/vostrel.log");
  // The unchanged check kept its worker: it was started once.
  EXPECT_EQ(Count(log, "Start multi-check with members=1.\r\n"), 1u) << log;
  EXPECT_EQ(Count(log, "Start multi-check with members=4.\r\n"), 1u) << log;
  // After the reload line, which worker now runs which checks (the workers'
  // own start lines may come between).
  const std::string reloaded = "INFO Main Reloaded configuration: 1 checks added, 1 changed, 1 removed, 1 kept.\r\n";
  size_t at = log.find(reloaded);
  ASSERT_NE(at, std::string::npos) << log;
  static const std::regex stamped(R"(^\S+ \S+ (.*)\r$)");
  std::vector<std::string> after;
  std::istringstream rest(log.substr(at + reloaded.size()));
  for (std::string line; after.size() < 3 && std::getline(rest, line);) {
    std::smatch m;
    if (std::regex_match(line, m, stamped) && m[1].str().find(" Running with ") != std::string::npos) {
      after.push_back(m[1].str());
    }
  }
  EXPECT_EQ(after, (std::vector<std::string>{"INFO MultiCheck-1 Running with members=1.",
                                             "INFO MultiCheck-4 Running with members=3.",
                                             "INFO MultiCheck-5 Running with members=4."}));
}

TEST(Reload, MovesToANewServerAndLogDirectory) {
  testing::TempDir tmp;
  testing::UdpReceiver first, second;
  tmp.Write("v.xml", Config("log1", first.port(), Command(1, "1")));
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  std::vector<std::string> toFirst, toSecond;
  toFirst.push_back(first.Receive(20s).value_or("none"));
  EXPECT_EQ(toFirst.back(), "srv01-abcdefghi:1:1.00");

  tmp.Write("v.xml", Config("log2", second.port(), Command(1, "1") + Command(5, "5")));
  agent.Signal(SIGHUP);
  // The new check and the kept check's next step both go to the new server.
  std::vector<std::string> fresh =
      ReceiveUntilEach(second, {"srv01-abcdefghi:1:1.00", "srv01-abcdefghi:5:5.00"}, 30s, toSecond);
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  EXPECT_EQ(fresh, (std::vector<std::string>{"srv01-abcdefghi:1:1.00", "srv01-abcdefghi:5:5.00"}));
  EXPECT_TRUE(WaitForLine(tmp, "log2/vostrel.log",
                          "INFO Main Reloaded configuration: 1 checks added, 0 changed, 0 removed, 1 kept; new sender; "
                          "new log directory.",
                          10s));

  // The lock moved with the logs.
  auto old = logger::DirLock::Take(tmp.Join("log1"));
  EXPECT_TRUE(old.has_value()) << old.error().Message();
  auto now = logger::DirLock::Take(tmp.Join("log2"));
  ASSERT_FALSE(now.has_value());
  EXPECT_EQ(now.error().Errno(), EBUSY);
  EXPECT_EQ(now.error().Message(), "log directory " + tmp.Join("log2") + " is in use by another agent (process " +
                                       std::to_string(agent.pid()) + ")");

  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(30s).exitCode, 0);
  EXPECT_NE(tmp.Read("log1/vostrel.log").find("INFO Main Reload configuration " + tmp.Join("v.xml")),
            std::string::npos);
  while (auto d = first.Receive(300ms)) toFirst.push_back(*d);
  while (auto d = second.Receive(300ms)) toSecond.push_back(*d);
  std::sort(toSecond.begin(), toSecond.end());
  // Each log holds exactly what went to its server.
  EXPECT_EQ(toFirst, DataRecords(tmp.Read("log1/tovradata.log"), "srv01-abcdefghi"));
  EXPECT_EQ(toSecond, DataRecords(tmp.Read("log2/tovradata.log"), "srv01-abcdefghi"));
}

TEST(LogDirectory, ASecondAgentOnTheSameDirectoryEndsWithCodeOne) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  tmp.Write("v.xml", Config(tmp.Join("log"), receiver.port(), Command(1, "1")));
  // The second agent's own check, so that anything it sent would show.
  tmp.Write("second.xml", Config(tmp.Join("log"), receiver.port(), Command(2, "2")));
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  EXPECT_EQ(receiver.Receive(20s), "srv01-abcdefghi:1:1.00");
  std::string busy = "ERROR log directory " + tmp.Join("log") + " is in use by another agent (process " +
                     std::to_string(agent.pid()) + ")";
  // In the foreground too: that is how a trial next to the service happens.
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"-d"}, std::vector<std::string>{}}) {
    std::vector<std::string> args = {"-cfg", tmp.Join("second.xml")};
    args.insert(args.end(), mode.begin(), mode.end());
    testing::Outcome second = testing::RunProgram(kBinary, args, tmp.path());
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.out.find(busy), std::string::npos) << second.out;
  }
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(30s).exitCode, 0);
  while (auto d = receiver.Receive(300ms)) EXPECT_EQ(*d, "srv01-abcdefghi:1:1.00");
  // Once the first is gone, the directory is free again.
  EXPECT_TRUE(logger::DirLock::Take(tmp.Join("log")).has_value());
}

}  // namespace
}  // namespace vostrel
