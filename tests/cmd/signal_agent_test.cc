// "-signal reload|stop" with the real binary: the agent of a configuration
// is signalled only while it holds its log directory's lock, and only when
// the process holding it runs the agent's program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "logger/dir_lock.h"
#include "support/agent_files.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_receiver.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

const std::string kBinary = VOSTREL_BINARY;

TEST(SignalAgent, ReachesTheAgentThatHoldsTheLockAndNoOtherProcess) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  tmp.Write("v.xml", testing::Config("logdir=\"log\"", receiver.port(), testing::Echo(1, "echo 1")));
  const std::string log = tmp.Join("log");
  auto signal = [&](const std::string& name) {
    return testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-signal", name}, tmp.path());
  };

  testing::Outcome unknown = signal("restart");
  EXPECT_EQ(unknown.exitCode, 2) << unknown.out;
  EXPECT_NE(unknown.out.find("ERROR -signal takes reload or stop, not \"restart\""), std::string::npos) << unknown.out;

  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"}, tmp.path());
  ASSERT_TRUE(
      testing::WaitFor([&] { return tmp.Read("log/vostrel.log").find("Start multi-check") != std::string::npos; }, 60s))
      << agent.Wait(30s).out;
  const std::string pid = std::to_string(agent.pid());
  testing::Outcome reload = signal("reload");
  EXPECT_EQ(reload.exitCode, 0) << reload.out;
  EXPECT_NE(reload.out.find("INFO Sent reload to the agent of log directory log (process " + pid + ")."),
            std::string::npos)
      << reload.out;
  EXPECT_TRUE(testing::WaitFor(
      [&] { return tmp.Read("log/vostrel.log").find("INFO Main Reloaded configuration") != std::string::npos; }, 60s));
  testing::Outcome stop = signal("stop");
  EXPECT_EQ(stop.exitCode, 0) << stop.out;
  testing::Outcome ended = agent.Wait(60s);
  EXPECT_EQ(ended.exitCode, 0) << ended.out;

  // Stopped, its number is gone from the lock file and nobody is signalled.
  testing::Outcome after = signal("reload");
  EXPECT_EQ(after.exitCode, 1) << after.out;
  EXPECT_NE(after.out.find("ERROR No agent holds the lock of log directory log: nothing signalled."), std::string::npos)
      << after.out;

  // A lock held by a process of another program is not this agent's.
  auto held = logger::DirLock::Take(log);
  ASSERT_TRUE(held.has_value()) << held.error().Message();
  testing::Outcome other = signal("stop");
  EXPECT_EQ(other.exitCode, 1) << other.out;
  EXPECT_NE(other.out.find("holds the lock of log directory log, but it runs vostrel_tests, not vostrel: nothing "
                           "signalled."),
            std::string::npos)
      << other.out;
}

// For root, a lock in a directory that others may write is nobody's word:
// another user could hold it, or write any number into it.
TEST(SignalAgent, ALogDirectoryOthersMayWriteIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule is a privileged agent's";
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.Join("open"));
  std::filesystem::permissions(tmp.Join("open"), std::filesystem::perms::all);
  tmp.Write("v.xml", testing::Config("logdir=\"open\"", 9, testing::Echo(1, "echo 1")));
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-signal", "stop"}, tmp.path());
  EXPECT_EQ(o.exitCode, 1) << o.out;
  EXPECT_NE(o.out.find("is writable by every user: nothing signalled."), std::string::npos) << o.out;
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("open/vostrel.lock"))) << "nothing written there";
}

}  // namespace
}  // namespace vostrel
