#include "config/model.h"
#include "config/multicheck.h"

#include <gtest/gtest.h>

#include <set>

#include "config/kind_table.h"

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
  ASSERT_NE(KindNamed("logfile"), nullptr);
  EXPECT_EQ(KindNamed("logfile")->group, CheckGroup::kLogFile);
  EXPECT_EQ(KindNamed("syslinux")->group, CheckGroup::kSysLinux);
  EXPECT_EQ(KindNamed("Command"), nullptr);  // names are case-sensitive
  EXPECT_EQ(KindNamed(""), nullptr);         // the row of no kind is never found by name
  EXPECT_EQ(SenderNamed("HTTP-POST"), SenderKind::kHttpPost);
  EXPECT_FALSE(SenderNamed("http-post").has_value());
  EXPECT_EQ(AgentTypeNamed("agent_skippedlines"), AgentType::kSkippedLines);
  EXPECT_FALSE(AgentTypeNamed("agent_").has_value());
  EXPECT_EQ(ReductionNamed("first"), Reduction::kFirst);
  EXPECT_FALSE(ReductionNamed("average").has_value());
  EXPECT_EQ(FamilyOf("fs_inodesused"), StatFamily::kFs);
  EXPECT_EQ(FamilyOf("bdev_readop"), StatFamily::kBdev);
  EXPECT_EQ(FamilyOf("mem_swap_used"), StatFamily::kUnknown);  // "mem_swap" names no family
  EXPECT_EQ(FamilyOf("cpu"), StatFamily::kUnknown);
}

// Every kind has one row, found by its name, and every row names a
// validation, a grouping rule and what -test shows.
TEST(Kinds, EveryKindHasOneCompleteRow) {
  std::set<CheckGroup> seen;
  for (const KindRow& row : Kinds()) {
    EXPECT_TRUE(seen.insert(row.group).second) << row.name;
    EXPECT_EQ(KindNamed(row.name), &row);
    EXPECT_EQ(&RowOf(row.group), &row);
    EXPECT_NE(row.validate, nullptr) << row.name;
    EXPECT_NE(row.sameWorker, nullptr) << row.name;
    EXPECT_NE(row.describe, nullptr) << row.name;
    EXPECT_NE(row.preflight, nullptr) << row.name;
    // A kind that reads lines reduces them; one of a number a step may not.
    if (row.lineRules) {
      EXPECT_FALSE(row.defaultSendback.empty()) << row.name;
    }
  }
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_FALSE(seen.contains(CheckGroup::kUnknown));
}

}  // namespace
}  // namespace vostrel::config
