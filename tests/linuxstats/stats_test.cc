// The Linux statistics sources on fixture files, and once on this machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/text.h"
#include "linuxstats/blockdevice.h"
#include "linuxstats/cpu.h"
#include "linuxstats/filesystem.h"
#include "linuxstats/memory.h"
#include "linuxstats/network.h"
#include "support/fake_clock.h"
#include "support/tempdir.h"

namespace vostrel::linuxstats {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own proc and sys trees in a temporary directory. The sources get them
// through paths_ and read fixtures in place of the machine's files. The directories are made up
// front because opening a file for writing does not create its parents.
class StatsTest : public ::testing::Test {
 protected:
  StatsTest() {
    paths_.proc = tmp_.Join("proc");
    paths_.sys = tmp_.Join("sys");
    fs::create_directories(paths_.proc + "/net");
    fs::create_directories(paths_.sys + "/block");
  }
  // Replaces the whole file, so a second call acts as the next sample. The stream is a temporary
  // that closes at the end of the statement, so the content is on disk before the next line runs.
  void Proc(const std::string& name, const std::string& content) { std::ofstream(paths_.proc + "/" + name) << content; }
  void SectorSize(const std::string& device, const std::string& content) {
    fs::create_directories(paths_.sys + "/block/" + device + "/queue");
    std::ofstream(paths_.sys + "/block/" + device + "/queue/hw_sector_size") << content;
  }
  // Builds the total line with five chosen counters and five zeros, followed by a cpu0 line with
  // other values, which must not be taken for the total.
  static std::string CpuLine(int user, int nice, int system, int idle, int iowait) {
    return "cpu  " + std::to_string(user) + " " + std::to_string(nice) + " " + std::to_string(system) + " " +
           std::to_string(idle) + " " + std::to_string(iowait) + " 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n";
  }

  testing::TempDir tmp_;
  Paths paths_;
  testing::FakeClock clock_{std::chrono::system_clock::from_time_t(1'700'000'000)};
};

TEST_F(StatsTest, CpuSharesOfTheInterval) {
  Proc("stat", CpuLine(100, 0, 50, 800, 50));
  // The constructor already takes the first sample, so the file must be written before it and
  // changed after it.
  CPU cpu(paths_);
  Proc("stat", CpuLine(200, 100, 100, 1500, 100));
  auto s = cpu.Stat();
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // The counters grow by 100 user, 100 nice, 50 system, 700 idle and 50 iowait, 1000 in all. User
  // includes nice: 200 of 1000 is 20 percent.
  EXPECT_EQ(s->at("cpu_user"), 20.0f);
  EXPECT_EQ(s->at("cpu_system"), 5.0f);
  EXPECT_EQ(s->at("cpu_idle"), 70.0f);
  // Total is all that is not idle, so iowait counts as used: 100 - 70 = 30.
  EXPECT_EQ(s->at("cpu_total"), 30.0f);
  EXPECT_EQ(s->at("cpu_iowait"), 5.0f);
  for (const char* zero : {"cpu_irq", "cpu_softirq", "cpu_steal", "cpu_virtual"}) EXPECT_EQ(s->at(zero), 0.0f);
  EXPECT_EQ(s->count("cpu_nice"), 0u);
  EXPECT_EQ(s->size(), 9u);
}

TEST_F(StatsTest, CpuWithoutAPreviousSampleAsksForTheNextStep) {
  CPU cpu(paths_);  // no /proc/stat yet: no first sample
  auto missing = cpu.Stat();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("failed read CPU statistics. open ")) << missing.error().Message();
  // The first good reading is stored but still returns an error, since there is nothing to
  // subtract it from. The reading after it gives shares.
  Proc("stat", CpuLine(1, 1, 1, 1, 1));
  EXPECT_EQ(cpu.Stat().error().Message(), "no previous CPU statistics, try again next step");
  Proc("stat", CpuLine(2, 2, 2, 2, 2));
  EXPECT_TRUE(cpu.Stat().has_value());
}

TEST_F(StatsTest, CpuFileFaults) {
  struct Case {
    std::string content, error;
  };
  // Eight values are one too few, while nine get as far as the digit check. The quoted line shows
  // its line feed escaped, so the message stays on one line.
  const Case cases[] = {
      {"", "file /proc/stat is empty"},
      {"intr 1 2 3\n", "statistics for cpu not found"},
      {"cpu  1 2 3 4 5 6 7 8\n", "unexpected amount of fields in /proc/stat"},
      {"cpu  1 2 x 4 5 6 7 8 9\n", "non-digit in /proc/stat: \"cpu  1 2 x 4 5 6 7 8 9\\n\""},
  };
  for (const Case& c : cases) {
    Proc("stat", c.content);
    CPU cpu(paths_);
    // Reads a single sample, so these faults show without a previous one.
    auto s = cpu.ReadCurrent();
    ASSERT_FALSE(s.has_value()) << c.content;
    EXPECT_EQ(s.error().Message(), c.error);
  }
}

TEST_F(StatsTest, MemoryFiguresAndDerivedValues) {
  Proc("meminfo",
       "MemTotal:           1000 kB\nMemFree:             250 kB\nBuffers:              50 kB\n"
       "Cached:              200 kB\nActive(anon):         10 kB\nHugePages_Total:       3\n");
  auto m = Memory(paths_);
  ASSERT_TRUE(m.has_value()) << m.error().Message();
  // Used is 1000 - 250 = 750. Really free adds buffers and cache to the free memory: 250 + 50 +
  // 200 = 500, half of the total.
  EXPECT_EQ(m->at("mem_memused"), 750.0f);
  EXPECT_EQ(m->at("mem_memusedper"), 75.0f);
  EXPECT_EQ(m->at("mem_realfree"), 500.0f);
  EXPECT_EQ(m->at("mem_realfreeper"), 50.0f);
  // Without swap lines the figures are 0, and the percentage is 0 as well instead of a division by
  // zero.
  EXPECT_EQ(m->at("mem_swaptotal"), 0.0f);
  EXPECT_EQ(m->at("mem_swapused"), 0.0f);
  EXPECT_EQ(m->at("mem_swapusedper"), 0.0f);
  // Keys are the lower-cased names with a prefix, and a line without a unit is accepted. Names
  // with parentheses are dropped whole, not shortened to "mem_active".
  EXPECT_EQ(m->at("mem_hugepages_total"), 3.0f);
  EXPECT_EQ(m->count("mem_active(anon)"), 0u);
  EXPECT_EQ(m->count("mem_active"), 0u);

  Proc("meminfo", "MemTotal: 8\nSwapTotal: 4\nSwapFree: 1\nMemFree: 2\n");
  m = Memory(paths_);
  ASSERT_TRUE(m.has_value());
  // Swap used is 4 - 1 = 3, and 3 of 4 is 75 percent. The order of the lines does not matter.
  EXPECT_EQ(m->at("mem_swapusedper"), 75.0f);
  EXPECT_EQ(m->at("mem_buffers"), 0.0f);

  // Other figures may be missing and count as 0, but without the total no percentage can be
  // formed, so this one is required.
  Proc("meminfo", "MemFree: 2\n");
  EXPECT_EQ(Memory(paths_).error().Message(), "MemTotal not found in /proc/meminfo");
  Proc("meminfo", "");
  EXPECT_EQ(Memory(paths_).error().Message(), "file /proc/meminfo is empty");
}

TEST_F(StatsTest, FileSystemFromDf) {
  // One row for each case: a normal one, one of size zero with "-" as capacity, one whose mount
  // point contains a blank, and one with a size that is no number.
  const std::string table =
      "Filesystem     1024-blocks    Used Available Capacity Mounted on\n"
      "/dev/vda        1000    250  750  25% /\n"
      "tmpfs           0       0    0    -  /run/empty\n"
      "/dev/vdb        400     100  300  25% /my data\n"
      "/dev/vdc        x       100  300  25% /bad\n";
  std::vector<std::string> asked;
  // Answers both df calls with the same table and records the first argument of each, which is why
  // the inode share below equals the space share.
  DfRunner fake = [&](const std::vector<std::string>& args, std::stop_token) {
    asked.push_back(args.at(0));
    return DfOutput{table, std::nullopt};
  };
  auto s = FileSystem("/", {}, fake);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->at("fs_spaceused"), 25.0f);
  EXPECT_EQ(s->at("fs_inodesused"), 25.0f);
  // Space is asked for first, then inodes. This has to be checked before the next FileSystem call,
  // which would add to the list.
  EXPECT_EQ(asked, (std::vector<std::string>{"-lP", "-ilP"}));
  EXPECT_EQ(FileSystem("/run/empty", {}, fake)->at("fs_spaceused"), 0.0f);
  EXPECT_EQ(FileSystem("/my data", {}, fake).error().Message(), "mountpoint /my data not found");
  // A malformed row matters only when its own mount point is asked for; the calls above succeed
  // with the same table.
  EXPECT_EQ(FileSystem("/bad", {}, fake).error().Message(),
            "command \"df -lP\" return unknown formatted result \"/dev/vdc        x       100  300  25% /bad\"");
  EXPECT_EQ(FileSystem("", {}, fake).error().Message(), "path to mount-point not defined");

  // A failing df can still have printed the wanted row, for instance when another mount is at
  // fault. The row is used if it is there, and the exit status is reported only if it is not.
  DfRunner failing = [&](const std::vector<std::string>&, std::stop_token) {
    return DfOutput{table, common::Error("exit status 1")};
  };
  EXPECT_EQ(FileSystem("/", {}, failing)->at("fs_spaceused"), 25.0f);  // the line was printed
  EXPECT_EQ(FileSystem("/nfs", {}, failing).error().Message(), "command \"df -lP\" failed exit status 1");
  // With no output at all the message says that the command could not be executed, unlike the case
  // of a missing row.
  DfRunner silent = [&](const std::vector<std::string>&, std::stop_token) {
    return DfOutput{"", common::Error("start df: No such file or directory")};
  };
  EXPECT_EQ(FileSystem("/", {}, silent).error().Message(),
            "failed execute command \"df -lP\" start df: No such file or directory");
}

TEST_F(StatsTest, NetworkRatesAreIntegerDivisions) {
  // Writes the counters of one interface: received bytes are the first value, receive errors the
  // third and sent bytes the ninth. The row of eth0.100 comes first, so a match by prefix would
  // pick the wrong interface.
  auto dev = [&](int64_t rxbytes, int64_t rxerrs, const std::string& name = "eth0") {
    Proc("net/dev",
         "Inter-|   Receive                                                |  Transmit\n"
         " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
         "carrier compressed\n"
         "    lo: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n"
         "eth0.100: 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9\n  " +
             name + ": " + std::to_string(rxbytes) + " 7 " + std::to_string(rxerrs) +
             " 0 0 0 0 3 2000 8 0 0 0 0 0 0\n");
  };
  dev(1000, 0);
  Network net("eth0", clock_, paths_);
  dev(16000, 25);
  clock_.AdvanceWall(10s);
  auto s = net.Stat();
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // (16000 - 1000) / 10 seconds is 1500. The errors show the integer division: 25 / 10 gives 2,
  // not 2.5.
  EXPECT_EQ(s->at("net_rxbyt"), 1500.0f);
  EXPECT_EQ(s->at("net_rxerrs"), 2.0f);
  EXPECT_EQ(s->at("net_txbyt"), 0.0f);
  EXPECT_EQ(s->size(), 12u);

  // Each Stat becomes the base of the next one, so this growth is counted from 16000.
  dev(17000, 25);  // the same second: divided by 1
  EXPECT_EQ(net.Stat()->at("net_rxbyt"), 1000.0f);
  dev(100, 25);  // the counter went down
  clock_.AdvanceWall(1s);
  // 100 - 17000 = -16900: a counter that goes down gives a negative rate, which is passed on and
  // not clamped to 0.
  EXPECT_EQ(net.Stat()->at("net_rxbyt"), -16900.0f);
}

TEST_F(StatsTest, NetworkFindsOnlyTheExactInterface) {
  Proc("net/dev", "    lo: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\neth0.100: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  EXPECT_TRUE(FindInterface("lo", paths_).has_value());
  EXPECT_EQ(FindInterface("eth0", paths_).error().Message(), "network-interface eth0 not found");
  // The constructor cannot report a fault, so an empty name comes to light at the first Stat.
  Network none("", clock_, paths_);
  EXPECT_EQ(none.Stat().error().Message(), "network-interface not defined");
  Proc("net/dev", "eth1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  // The file lists only eth1 at this moment, so construction finds no sample. The first Stat after
  // lo appears stores one and asks for another step.
  Network fresh("lo", clock_, paths_);  // no first sample
  Proc("net/dev", "    lo: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n");
  EXPECT_EQ(fresh.Stat().error().Message(), "no previous network statistics, try again next step");
  Proc("net/dev", "lo: 5 1 0 0\n");
  EXPECT_EQ(fresh.Stat().error().Message(), "unexpected short line in /proc/net/dev");
  // The bad value is the ninth, in the sending half, so the fields after the receive counters are
  // checked too.
  Proc("net/dev", "lo: 5 1 0 0 0 0 0 0 5.5 1 0 0 0 0 0 0\n");
  EXPECT_EQ(fresh.Stat().error().Message(), "one part in statistics line is not a long number \"5.5\"");
  Proc("net/dev", "");
  EXPECT_EQ(fresh.Stat().error().Message(), "file /proc/net/dev is empty");
}

TEST(MountPoints, DecodesEscapesAndFindsTheHolder) {
  // The mount table writes a blank as the octal escape \040, which has to be decoded before paths
  // are compared. The order of the table is kept.
  const std::vector<std::string> points = MountPoints(
      "/dev/vda1 / ext4 rw 0 0\n"
      "tmpfs /var/lib/my\\040disk tmpfs rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/vdb /var ext4 rw 0 0\n");
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/var/lib/my disk", "/proc", "/var"}));
  // The longest mount point wins, wherever it stands in the table: "/var" comes after "/var/lib/my
  // disk" but does not replace it. A match must end at a path separator, so "/variable" belongs to
  // "/". A relative path has no holder.
  const std::pair<std::string, std::string> cases[] = {
      {"/var/log", "/var"}, {"/variable", "/"}, {"/var/lib/my disk/x", "/var/lib/my disk"},
      {"/var", "/var"},     {"relative", ""},
  };
  for (const auto& [path, holder] : cases) EXPECT_EQ(MountPointHolding(points, path), holder) << path;
}

class BlockDeviceTest : public StatsTest {
 protected:
  // Writes a row for sda with other numbers, then the row under test. Sectors read are the third
  // counter after the name and requests in progress the ninth.
  void Diskstats(int64_t sectorsRead, int64_t inProgress, const std::string& device = "sda1") {
    Proc("diskstats", "   8       0 sda 1 2 3 4 5 6 7 8 9 10 11\n   8       1 " + device + " 10 1 " +
                          std::to_string(sectorsRead) + " 40 20 2 1000 80 " + std::to_string(inProgress) +
                          " 100 120\n");
  }
};

TEST_F(BlockDeviceTest, ByUuidLinkToAPartitionCountsSectorsOf512Bytes) {
  fs::create_directories(tmp_.Join("dev/disk/by-uuid"));
  // The target dev/sda1 is never created: the name the link leads to is enough to find the row in
  // diskstats.
  fs::create_symlink("../../sda1", tmp_.Join("dev/disk/by-uuid/abcd"));
  SectorSize("sda", "4096\n");  // the hardware's size does not matter
  Diskstats(1000, 3);
  BlockDevice dev(tmp_.Join("dev/disk/by-uuid/abcd"), clock_, paths_);
  Diskstats(3000, 3);
  clock_.AdvanceWall(10s);
  auto s = dev.Stat();
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // (3000 - 1000) sectors * 512 bytes / 10 seconds = 102400. With the hardware's 4096 bytes it
  // would be eight times as much.
  EXPECT_EQ(s->at("bdev_readbyt"), 102400.0f);
  EXPECT_EQ(s->at("bdev_iocur"), 3.0f);  // unchanged, and not a rate
  EXPECT_EQ(s->at("bdev_readop"), 0.0f);
  EXPECT_EQ(s->size(), 9u);
}

TEST_F(BlockDeviceTest, PartitionsOfEveryNamingScheme) {
  // The disk names nvme0n1, mmcblk0 and loop6 end in a digit themselves, so cutting trailing
  // digits would not lead from partition to disk.
  for (const std::string name : {"sda12", "nvme0n1p1", "mmcblk0p1", "loop6p1"}) {
    fs::create_directories(tmp_.Join("dev"));
    // An empty regular file is accepted as the device node; only its path and name matter here.
    std::ofstream(tmp_.Join("dev/" + name)) << "";
    Diskstats(100, 0, name);
    BlockDevice dev(tmp_.Join("dev/" + name), clock_, paths_);
    Diskstats(300, 0, name);
    clock_.AdvanceWall(10s);
    auto s = dev.Stat();
    ASSERT_TRUE(s.has_value()) << name << ": " << s.error().Message();
    // 200 sectors * 512 bytes / 10 seconds = 10240.
    EXPECT_EQ(s->at("bdev_readbyt"), 10240.0f) << name;
  }
}

TEST_F(BlockDeviceTest, ABareNameIsTheKernelsNameOfADiskOrPartition) {
  for (const std::string name : {"vda", "vda1"}) {
    // A name without a slash is looked up among the kernel's block devices in sys, so no file
    // under dev is needed.
    fs::create_directories(paths_.sys + "/class/block/" + name);
    Diskstats(100, 0, name);
    BlockDevice dev(name, clock_, paths_);
    Diskstats(300, 0, name);
    clock_.AdvanceWall(10s);
    auto s = dev.Stat();
    ASSERT_TRUE(s.has_value()) << name << ": " << s.error().Message();
    EXPECT_EQ(s->at("bdev_readbyt"), 10240.0f) << name;
  }
  // Not the kernel's, even with a file of that name in the working directory.
  EXPECT_EQ(BlockDevice("vdz", clock_, paths_).Stat().error().Message(), "device vdz not found");
  // sys/class/block/.. exists as a directory, so a mere check for existence would accept this
  // name.
  EXPECT_EQ(BlockDevice("..", clock_, paths_).Stat().error().Message(), "device .. not found");
}

TEST_F(BlockDeviceTest, FollowsALinkToAnotherDevice) {
  fs::create_directories(tmp_.Join("dev"));
  fs::create_symlink("sda1", tmp_.Join("dev/data"));
  Proc("diskstats", "8 1 sda1 1 2 3 4 5 6 7 8 9 10 11\n8 17 sdb1 1 2 3 4 5 6 7 8 9 10 11\n");
  BlockDevice dev(tmp_.Join("dev/data"), clock_, paths_);
  ASSERT_TRUE(dev.Stat().has_value());
  fs::remove(tmp_.Join("dev/data"));
  fs::create_symlink("sdb1", tmp_.Join("dev/data"));
  // Counters of two devices must not be subtracted from each other. The switch is reported once
  // and the old sample dropped, the next call stores the first sample of sdb1, and the one after
  // that gives rates again.
  EXPECT_EQ(dev.Stat().error().Message(), "switch to new device. Old device sda1. New device sdb1");
  EXPECT_EQ(dev.Stat().error().Message(),
            "no previous statistics of device " + tmp_.Join("dev/data") + ", try again next step");
  EXPECT_TRUE(dev.Stat().has_value());
}

TEST_F(BlockDeviceTest, Faults) {
  // Construction does not fail on a missing device; Stat reports it.
  EXPECT_EQ(BlockDevice(tmp_.Join("dev/none"), clock_, paths_).Stat().error().Message(),
            "device " + tmp_.Join("dev/none") + " not found");
  fs::create_directories(tmp_.Join("dev"));
  std::ofstream(tmp_.Join("dev/sdc")) << "";
  Proc("diskstats", "8 32 sdc 1 2 3\n");
  EXPECT_EQ(BlockDevice(tmp_.Join("dev/sdc"), clock_, paths_).Stat().error().Message(),
            "proc-file /proc/diskstats contains unknown formatted line \"8 32 sdc 1 2 3\"");
  Proc("diskstats", "8 32 sdc 1 2 3 4 5 x 7 8 9\n");
  EXPECT_EQ(BlockDevice(tmp_.Join("dev/sdc"), clock_, paths_).Stat().error().Message(),
            "proc-file /proc/diskstats contains non-digit in \"8 32 sdc 1 2 3 4 5 x 7 8 9\"");
  // The table is readable but has no row for sdc: sda must not be taken for it.
  Proc("diskstats", "8 0 sda 1 2 3 4 5 6 7 8 9\n");
  EXPECT_EQ(BlockDevice(tmp_.Join("dev/sdc"), clock_, paths_).Stat().error().Message(),
            "device sdc not found in /proc/diskstats");
}

// A real loop device with 4096-byte sectors: what is written is what is
// measured, byte for byte.
TEST(BlockDeviceLoop, WritesOnA4096ByteDeviceAreCountedExactly) {
  testing::TempDir tmp;
  std::string image = tmp.Join("disk.img");
  std::ofstream(image).close();
  // The image is 16 MiB, well above the 4 MiB written below.
  std::filesystem::resize_file(image, 16 << 20);
  std::string attach = "losetup -f --show -b 4096 " + image + " 2>/dev/null";
  FILE* p = ::popen(attach.c_str(), "r");
  char buf[256] = "";
  bool got = p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr;
  if (p != nullptr) ::pclose(p);
  std::string device(common::TrimSpace(buf));
  // Attaching fails without root or loop support; then nothing is printed, or nothing that looks
  // like a device, and the test is skipped instead of failing.
  if (!got || device.rfind("/dev/loop", 0) != 0) {
    GTEST_SKIP() << "no loop device can be attached here (needs root and loop devices)";
  }
  testing::FakeClock clock(std::chrono::system_clock::from_time_t(1'700'000'000));
  // Built before the write, because the constructor takes the first sample, here from the real
  // /proc.
  BlockDevice dev(device, clock);
  // Direct output bypasses the page cache, so the sectors have been counted by the time dd ends.
  std::string write = "dd if=/dev/zero of=" + device + " bs=1M count=4 oflag=direct status=none";
  int rc = std::system(write.c_str());
  // One second on the clock makes the rate equal to the number of bytes.
  clock.AdvanceWall(1s);
  auto s = dev.Stat();
  // Detached before the assertions: a failing ASSERT returns at once and would leave the loop
  // device attached.
  std::system(("losetup -d " + device).c_str());
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // 4 * 1 MiB, which is 8192 sectors of 512 bytes; counting them as 4096 bytes each would give
  // eight times as much.
  EXPECT_EQ(s->at("bdev_writebyt"), 4194304.0f);
}

// The real files of this machine.
TEST(LinuxSmoke, ReadsThisMachine) {
  auto mem = Memory();
  ASSERT_TRUE(mem.has_value()) << mem.error().Message();
  EXPECT_GT(mem->at("mem_memtotal"), 0.0f);
  CPU cpu;
  EXPECT_FALSE(cpu.ReadCurrent().value().empty());
  // The real df has a real time limit.
  common::Clock& clock = common::SystemClock();
  Network lo("lo", clock);
  // The constructor took the first sample, so the first Stat already has something to compare
  // with.
  EXPECT_EQ(lo.Stat().has_value(), true);
  auto root = FileSystem("/", {}, [&clock](const std::vector<std::string>& args, std::stop_token stop) {
    return RunDf(args, stop, clock);
  });
  ASSERT_TRUE(root.has_value()) << root.error().Message();
  EXPECT_GT(root->at("fs_spaceused"), 0.0f);
  EXPECT_LE(root->at("fs_spaceused"), 100.0f);
}

}  // namespace
}  // namespace vostrel::linuxstats
