#include "config/model.h"
#include "config/multicheck.h"

#include <gtest/gtest.h>

namespace vostrel::config {
namespace {

TEST(MultiCheck, MembersJoinsParameterNumbers) {
  Agent agent;
  agent.Checks.resize(3);
  agent.Checks[0].Parnum = 101;
  agent.Checks[1].Parnum = 102;
  agent.Checks[2].Parnum = 7;
  MultiCheck m;
  EXPECT_EQ(m.Members(), "");
  for (Check& c : agent.Checks) m.Add(c);
  EXPECT_EQ(m.Members(), "101,102,7");
}

TEST(Subgroup, CutsAtTheLastUnderscore) {
  EXPECT_EQ(SubgroupOf("cpu_user"), "cpu");
  EXPECT_EQ(SubgroupOf("fs_space_used"), "fs_space");
  EXPECT_EQ(SubgroupOf("x"), "unknow");
  EXPECT_EQ(SubgroupOf("_a"), "unknow");
  EXPECT_EQ(SubgroupOf(""), "unknow");
}

TEST(Kinds, NamesResolveExactlyAsWritten) {
  EXPECT_EQ(GroupNamed("logfile"), CheckGroup::kLogFile);
  EXPECT_EQ(GroupNamed("syslinux"), CheckGroup::kSysLinux);
  EXPECT_FALSE(GroupNamed("Command").has_value());  // names are case-sensitive
  EXPECT_FALSE(GroupNamed("").has_value());
  EXPECT_EQ(ReductionNamed("first"), Reduction::kFirst);
  EXPECT_FALSE(ReductionNamed("average").has_value());
  EXPECT_EQ(FamilyOf("fs_inodesused"), StatFamily::kFs);
  EXPECT_EQ(FamilyOf("bdev_readop"), StatFamily::kBdev);
  EXPECT_EQ(FamilyOf("mem_swap_used"), StatFamily::kUnknown);  // "mem_swap" names no family
  EXPECT_EQ(FamilyOf("cpu"), StatFamily::kUnknown);
}

}  // namespace
}  // namespace vostrel::config
