#include "cmd/args.h"

#include <gtest/gtest.h>

namespace vostrel::cmd {
namespace {

struct LookupCase {
  std::vector<std::string> args;
  std::string name;
  std::string want;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.name << " in [";
  for (const auto& a : c.args) *os << '"' << a << "\" ";
  *os << "]";
}

class ArgsValueTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ArgsValueTest, FindsTheValue) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(Args(c.args).Value(c.name), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Lookup, ArgsValueTest,
    ::testing::Values(
        // Every prefix, with one or two dashes, in any letter case.
        LookupCase{{"-h"}, "help", "true"}, LookupCase{{"-HELP"}, "help", "true"}, LookupCase{{"--he"}, "help", "true"},
        LookupCase{{"-?"}, "?", "true"}, LookupCase{{"--?"}, "?", "true"}, LookupCase{{"-Hel"}, "help", "true"},
        LookupCase{{"-helpx"}, "help", ""}, LookupCase{{"help"}, "help", ""}, LookupCase{{"---help"}, "help", ""},
        LookupCase{{"-"}, "help", ""},
        // Simple case folding: KELVIN SIGN and LONG S fold to k and s.
        LookupCase{{"-ver\xC5\xBFion"}, "version", "true"}, LookupCase{{"-\xE2\x84\xAA"}, "k", "true"},
        // The value runs to the next option word and is trimmed.
        LookupCase{{"-cfg", "my.xml"}, "cfg", "my.xml"},
        LookupCase{{"-cfg", "my", "checks.xml", "-list"}, "cfg", "my checks.xml"},
        LookupCase{{"-cfg", "  a.xml  "}, "cfg", "a.xml"}, LookupCase{{"-cfg", " a ", " b "}, "cfg", "a b"},
        LookupCase{{"-cfg", "x.xml", "-5"}, "cfg", "x.xml"}, LookupCase{{"-cfg", "-"}, "cfg", "-"},
        LookupCase{{"-cfg"}, "cfg", "true"}, LookupCase{{"-cfg", "-list"}, "cfg", "true"},
        LookupCase{{"-cfg", "   "}, "cfg", ""},
        // No syntax with an equals sign.
        LookupCase{{"-cfg=my.xml"}, "cfg", ""},
        // The longer form wins wherever it stands; of equal forms the first.
        LookupCase{{"-cfg", "a.xml", "-c", "b.xml"}, "cfg", "a.xml"},
        LookupCase{{"-c", "b.xml", "-cfg", "a.xml"}, "cfg", "a.xml"},
        LookupCase{{"-c", "b.xml", "--cf", "a.xml"}, "cfg", "a.xml"},
        LookupCase{{"-c", "one", "-c", "two"}, "cfg", "one"}, LookupCase{{"--cfg", "two", "-cfg", "one"}, "cfg", "one"},
        // Flags are present with any value.
        LookupCase{{"-daemon", "0"}, "daemon", "0"}, LookupCase{{"-d", "false"}, "daemon", "false"},
        LookupCase{{}, "daemon", ""}));

TEST(IsParam, TellsOptionWordsFromValues) {
  EXPECT_TRUE(IsParam("-c"));
  EXPECT_TRUE(IsParam("-5"));
  EXPECT_TRUE(IsParam("--"));
  EXPECT_FALSE(IsParam("-"));
  EXPECT_FALSE(IsParam(""));
  EXPECT_FALSE(IsParam("c"));
}

TEST(ArgsUnknown, ListsOptionWordsThatNameNoOption) {
  Args args({"-lsit", "-C", "x.xml", "-cfg=/etc/v.xml", "--DAEMON", "-t", "--config-test", "-", "-5", "--", "-listx"});
  std::vector<std::string> want = {"-lsit", "-cfg=/etc/v.xml", "--config-test", "-5", "--", "-listx"};
  const std::string_view names[] = {"help", "?", "version", "cfg", "list", "daemon", "test"};
  EXPECT_EQ(args.Unknown(names), want);
  EXPECT_TRUE(Args({"-h", "-?", "--v"}).Unknown(names).empty());
}

}  // namespace
}  // namespace vostrel::cmd
