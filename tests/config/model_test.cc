#include "config/model.h"
#include "config/multicheck.h"

#include <gtest/gtest.h>

namespace vostrel::config {
namespace {

TEST(Check, AbsentAndEmptyOptionalsDiffer) {
  Check absent;
  Check empty;
  empty.Uom = "";
  EXPECT_EQ(absent.UomValue(), "");
  EXPECT_EQ(empty.UomValue(), "");
  EXPECT_FALSE(absent.Uom.has_value());
  EXPECT_TRUE(empty.Uom.has_value());
}

TEST(Check, IsActiveOnlyWhenPresentAndTrue) {
  Check c;
  EXPECT_FALSE(c.IsActive());
  c.setActive(true);
  EXPECT_TRUE(c.IsActive());
  c.setActive(false);
  EXPECT_TRUE(c.Active.has_value());
  EXPECT_FALSE(c.IsActive());
}

TEST(Common, IsHTTPIsCaseSensitive) {
  Common c;
  EXPECT_FALSE(c.IsHTTP());
  c.Sender = "HTTP-GET";
  EXPECT_TRUE(c.IsHTTP());
  c.Sender = "HTTP-POST";
  EXPECT_TRUE(c.IsHTTP());
  c.Sender = "http-post";
  EXPECT_FALSE(c.IsHTTP());
}

TEST(MultiCheck, MembersJoinsParameterNumbers) {
  Agent agent;
  agent.Checks.resize(3);
  agent.Checks[0].Parnum = 101;
  agent.Checks[1].Parnum = 102;
  agent.Checks[2].Parnum = 7;
  MultiCheck m;
  EXPECT_EQ(m.Members(), "");
  for (Check& c : agent.Checks) m.add(c);
  EXPECT_EQ(m.Members(), "101,102,7");
}

TEST(Subgroup, CutsAtTheLastUnderscore) {
  EXPECT_EQ(subgroup("cpu_user"), "cpu");
  EXPECT_EQ(subgroup("fs_space_used"), "fs_space");
  EXPECT_EQ(subgroup("x"), "unknow");
  EXPECT_EQ(subgroup("_a"), "unknow");
  EXPECT_EQ(subgroup(""), "unknow");
}

}  // namespace
}  // namespace vostrel::config
