/*
 * Runs the RunSysLinux loop on made-up proc files in a temporary directory and compares the values
 * sent and the lines logged. A test first calls Members to build the multi-check, then adjusts the
 * interface, path or df source, then calls RunFor. That order matters because Members resets the
 * whole multi-check. Time comes from a fake clock, so a step of 60 seconds costs no real waiting.
 */
#include "check/syslinux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_clock.h"
#include "support/recording_logger.h"
#include "support/recording_sink.h"
#include "support/step_loop.h"
#include "support/tempdir.h"

namespace vostrel::check {
namespace {

namespace fs = std::filesystem;

class SysLinuxTest : public ::testing::Test {
 protected:
  // These files are the state at the first reading: 1024 of 2048 memory units free, 1000 CPU ticks
  // of which 800 idle, and lo as the only interface.
  SysLinuxTest() {
    sources_.paths.proc = tmp_.Join("proc");
    sources_.paths.sys = tmp_.Join("sys");
    fs::create_directories(sources_.paths.proc + "/net");
    Write("meminfo", "MemTotal: 2048\nMemFree: 1024\n");
    Write("stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
    Write("net/dev", "lo: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n");
  }
  void Write(const std::string& name, const std::string& content) {
    // Opening the stream truncates the file, and the temporary closes at the end of the statement,
    // so the next reading finds the complete new content.
    std::ofstream(sources_.paths.proc + "/" + name) << content;
  }
  void Members(const std::string& subgroup, std::vector<std::pair<std::string, std::string>> typesAndCalcs) {
    checks_.clear();
    // The vector gets its full size before the first Add, so no check moves in memory after it was
    // handed over.
    checks_.resize(typesAndCalcs.size());
    multi_ = config::MultiCheck{};
    multi_.Ident = "MultiCheck-2";
    multi_.Group = "syslinux";
    multi_.kind = vostrel::config::CheckGroup::kSysLinux;
    multi_.Subgroup = subgroup;
    multi_.family = config::FamilyOf(subgroup + "_stat");
    multi_.Step = 60;
    multi_.Ifname = "lo";
    for (size_t i = 0; i < checks_.size(); ++i) {
      checks_[i].Parnum = static_cast<int64_t>(i + 1);
      checks_[i].Type = typesAndCalcs[i].first;
      const std::string& calc = typesAndCalcs[i].second;
      // The first character is the operator and the rest the operand: "/1024" gives '/' and 1024.
      // A lone operator would make std::stof throw.
      if (!calc.empty()) checks_[i].Calc = config::Calc{calc, calc[0], std::stof(calc.substr(1))};
      multi_.Add(checks_[i]);
    }
  }
  // Runs the loop for `steps` waits, changing the files before each.
  void RunFor(int steps, std::function<void(int)> beforeWait = nullptr) {
    // Each call builds a new worker, while log, sink and clock belong to the fixture and carry on
    // between calls.
    MultiCheckWorker worker(multi_, log_, sink_, clock_);
    worker.schedule().Start();
    testing::RunForSteps(clock_, steps, beforeWait, [&](std::stop_token stop) { RunSysLinux(stop, worker, sources_); });
  }

  testing::TempDir tmp_;
  SysLinuxSources sources_;
  std::vector<config::Check> checks_;
  config::MultiCheck multi_;
  testing::RecordingLogger log_;
  testing::RecordingSink sink_;
  testing::FakeClock clock_;
};

TEST_F(SysLinuxTest, MemorySendsAtOnceThenEveryStepWithCalcs) {
  Members("mem", {{"mem_memused", ""}, {"mem_memfree", "/1024"}, {"mem_memtotal", "-5"}, {"mem_nothing", ""}});
  RunFor(1);
  // Used is 2048 - 1024, free is 1024 / 1024, total is 2048 - 5. The three values come twice, at
  // the start and after the one completed wait; the unknown type mem_nothing sends nothing and
  // logs nothing.
  EXPECT_EQ(sink_.Values(),
            (std::vector<std::string>{"1=1024.00", "2=1.00", "3=2043.00", "1=1024.00", "2=1.00", "3=2043.00"}));
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(SysLinuxTest, CpuSendsOneStepAfterTheStart) {
  Members("cpu", {{"cpu_user", ""}, {"cpu_idle", ""}, {"cpu_total", ""}});
  RunFor(1, [&](int) { Write("stat", "cpu  200 0 200 1400 0 0 0 0 0 0\n"); });
  // Percentages come from the difference of two readings: 800 ticks passed, 100 of them user and
  // 600 idle, so 12.5 and 75, and the busy 200 make 25. The first reading alone has nothing to
  // compare with.
  EXPECT_EQ(sink_.Values(), (std::vector<std::string>{"1=12.50", "2=75.00", "3=25.00"}));
  // One wait runs to its end; the stop comes in the second.
  EXPECT_EQ(clock_.waits(), 2);
}

TEST_F(SysLinuxTest, AMissingInterfaceIsReportedAtEveryStep) {
  Members("net", {{"net_rxbyt", ""}});
  // Set after Members, which would put lo back.
  multi_.Ifname = "eth9";
  RunFor(2);
  EXPECT_TRUE(sink_.Values().empty());
  EXPECT_EQ(log_.Lines(),
            (std::vector<std::string>{"ERROR MultiCheck-2 Failed generate statistics. Subgroup net. network-interface "
                                      "eth9 not found (members=1)",
                                      "ERROR MultiCheck-2 Failed generate statistics. Subgroup net. network-interface "
                                      "eth9 not found (members=1)"}));
}

TEST_F(SysLinuxTest, FileSystemUsesDf) {
  Members("fs", {{"fs_spaceused", ""}, {"fs_inodesused", ""}});
  multi_.Path = "/data";
  sources_.df = [](const std::vector<std::string>& args, std::stop_token) {
    // The two df calls answer with different figures, 40 and 10, so each value sent shows which
    // call it came from.
    return linuxstats::DfOutput{args[0] == "-lP" ? "/dev/x 100 40 60 40% /data\n" : "/dev/x 100 10 90 10% /data\n",
                                std::nullopt};
  };
  // No wait completes, so these values come from the measurement at the start.
  RunFor(0);
  EXPECT_EQ(sink_.Values(), (std::vector<std::string>{"1=40.00", "2=10.00"}));
}

TEST_F(SysLinuxTest, AnUnknownSubgroupEndsTheWorker) {
  Members("unknow", {{"x", ""}});
  RunFor(3);
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"ERROR MultiCheck-2 Unknown subgroup=unknow (members=1)"});
  // The worker returns before its first wait, although three steps were allowed.
  EXPECT_EQ(clock_.waits(), 0);
}

}  // namespace
}  // namespace vostrel::check
