/*
 * Builds checks by hand, runs the grouping over them and compares which parameter numbers end up
 * together. The helpers fill the fields a kind is grouped by, CreateMultiChecks turns the agent's
 * checks into MultiChecks, and the result is flattened to strings such as "MultiCheck-1=1,3". The
 * number after the dash follows the order in which each group's first member stands in the list.
 * No validation runs here, so the derived fields kind and family must be set along with the texts
 * they come from.
 */
#include "config/multicheck.h"

#include <gtest/gtest.h>

#include "config/kind_table.h"

namespace vostrel::config {
namespace {

Check Make(int64_t parnum, std::string group, int64_t step) {
  Check c;
  c.Parnum = parnum;
  c.Group = std::move(group);
  // group has been moved from by now, so the name is read back from c.Group. A name with no row
  // gives kUnknown.
  const KindRow* row = KindNamed(*c.Group);
  c.kind = row ? row->group : CheckGroup::kUnknown;
  c.Step = step;
  c.setActive(true);
  return c;
}

Check Command(int64_t parnum, std::string execute, int64_t step = 60, int64_t timeout = 10) {
  Check c = Make(parnum, "command", step);
  c.Execute = std::move(execute);
  c.Timeout = timeout;
  return c;
}

Check WithPath(int64_t parnum, std::string group, std::string path, int64_t step = 60) {
  Check c = Make(parnum, std::move(group), step);
  c.Path = std::move(path);
  return c;
}

Check Linux(int64_t parnum, std::string type, std::string where = "") {
  Check c = Make(parnum, "syslinux", 60);
  c.Type = type;
  c.family = FamilyOf(type);
  // The place goes where its family keeps it: "net_rxbyt" with "eth0" sets Ifname, "fs_spaceused"
  // with "/" sets Path. For cpu_ and mem_ types it is dropped.
  if (type.starts_with("net_")) c.Ifname = where;
  if (type.starts_with("fs_") || type.starts_with("bdev_")) c.Path = where;
  return c;
}

std::vector<std::string> Groups(std::vector<Check> checks) {
  Agent agent;
  agent.Checks = std::move(checks);
  // The groups hold pointers into agent.Checks, so the list must be complete before this call and
  // agent must live until Members has been read.
  CreateMultiChecks(agent);
  std::vector<std::string> out;
  for (const MultiCheck& m : agent.MultiChecks) out.push_back(m.Ident + "=" + m.Members());
  return out;
}

TEST(CreateMultiChecks, SharedCommandTakesTheLargestTimeout) {
  Agent agent;
  agent.Checks = {Command(101, "uptime", 60, 5), Command(102, "uptime", 60, 30), Command(107, "uptime", 60, 10)};
  CreateMultiChecks(agent);
  ASSERT_EQ(agent.MultiChecks.size(), 1u);
  const MultiCheck& m = agent.MultiChecks[0];
  EXPECT_EQ(m.Ident, "MultiCheck-1");
  EXPECT_EQ(m.Members(), "101,102,107");
  // One run serves all three, so it has to allow for the slowest: of 5, 30 and 10 the 30 is kept.
  EXPECT_EQ(m.Timeout, 30);
  EXPECT_EQ(m.Group, "command");
  EXPECT_EQ(m.Execute, "uptime");
  EXPECT_EQ(m.Step, 60);
  EXPECT_EQ(m.Subgroup, "");
  EXPECT_EQ(m.SubChecks[1], &agent.Checks[1]);  // members are shared, not copied
  for (const Check& c : agent.Checks) EXPECT_TRUE(c.usedInMultiCheck);

  // A second call finds every check used.
  CreateMultiChecks(agent);
  // The earlier group is gone too: the call rebuilds the list instead of adding to it, while the
  // used marks on the checks persist.
  EXPECT_TRUE(agent.MultiChecks.empty());
}

TEST(CreateMultiChecks, Partitions) {
  Check inactive = Command(2, "uptime");
  inactive.setActive(false);
  Check absentGroup1 = WithPath(1, "logfile", "p");
  // Only the text is removed; kind stays kLogFile, because Make resolved it before.
  absentGroup1.Group.reset();
  Check absentGroup2 = WithPath(2, "logfile", "p");
  absentGroup2.Group = "";
  struct Case {
    std::string name;
    std::vector<Check> checks;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"different steps", {Command(1, "x", 60), Command(2, "x", 120)}, {"MultiCheck-1=1", "MultiCheck-2=2"}},
      {"paths differ in case",
       {WithPath(1, "logfile", "/var/log/App.log"), WithPath(2, "logfile", "/var/log/app.log")},
       {"MultiCheck-1=1", "MultiCheck-2=2"}},
      {"same log file", {WithPath(1, "logfile", "/l"), WithPath(2, "logfile", "/l")}, {"MultiCheck-1=1,2"}},
      {"all agent checks of a step",
       {WithPath(1, "agent", "", 30), WithPath(2, "agent", "", 60), WithPath(3, "agent", "", 30)},
       {"MultiCheck-1=1,3", "MultiCheck-2=2"}},
      {"all syswindows of a step",
       {WithPath(1, "syswindows", "", 30), WithPath(2, "syswindows", "", 60), WithPath(3, "syswindows", "", 30)},
       {"MultiCheck-1=1,3", "MultiCheck-2=2"}},
      {"syslinux subgroups",
       {Linux(1, "cpu_user"), Linux(2, "net_rxbyt", "eth0"), Linux(3, "cpu_idle"), Linux(4, "net_txbyt", "eth1"),
        Linux(5, "fs_spaceused", "/"), Linux(6, "fs_inodesused", "/"), Linux(7, "mem_memfree"),
        Linux(8, "net_txbyt", "eth0"), Linux(9, "bdev_readop", "sda"), Linux(10, "bdev_writeop", "sdb")},
       {"MultiCheck-1=1,3", "MultiCheck-2=2,8", "MultiCheck-3=4", "MultiCheck-4=5,6", "MultiCheck-5=7",
        "MultiCheck-6=9", "MultiCheck-7=10"}},
      {"inactive in between", {Command(1, "uptime"), inactive, Command(3, "uptime")}, {"MultiCheck-1=1,3"}},
      {"interleaved kinds",
       {Command(1, "X"), WithPath(2, "logfile", "P"), Command(3, "X")},
       {"MultiCheck-1=1,3", "MultiCheck-2=2"}},
      {"absent and empty group are equal", {absentGroup1, absentGroup2}, {"MultiCheck-1=1,2"}},
      {"no active check", {inactive}, {}},
  };
  // Groups takes its checks by value, so the marks that grouping sets stay out of the const table.
  for (const Case& c : cases) EXPECT_EQ(Groups(c.checks), c.want) << c.name;
}

TEST(CreateMultiChecks, ComparesWithTheFirstMemberOnly) {
  // 2 matches 1 and is taken; 3 would match 2 but not 1, so it opens its own.
  Check a = Linux(1, "net_rxbyt", "eth0");
  Check b = Linux(2, "net_txbyt", "eth0");
  // Same type as 1, but the interface differs, and that is what separates net_ checks.
  Check c = Linux(3, "net_rxbyt", "eth1");
  EXPECT_EQ(Groups({a, b, c}), (std::vector<std::string>{"MultiCheck-1=1,2", "MultiCheck-2=3"}));
}

TEST(CreateMultiChecks, SyslinuxSubgroupFromTheFirstType) {
  Agent agent;
  agent.Checks = {Linux(1, "cpu_user"), Linux(2, "x"), Linux(3, "_a")};
  CreateMultiChecks(agent);
  ASSERT_EQ(agent.MultiChecks.size(), 2u);
  EXPECT_EQ(agent.MultiChecks[0].Subgroup, "cpu");
  EXPECT_EQ(agent.MultiChecks[1].Subgroup, "unknow");
  // "x" has no underscore and "_a" nothing before it, so both fall under "unknow" and share a
  // group.
  EXPECT_EQ(agent.MultiChecks[1].Members(), "2,3");
}

}  // namespace
}  // namespace vostrel::config
