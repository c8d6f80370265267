#include "common/os/command_line.h"

#include <gtest/gtest.h>

namespace vostrel::common {
namespace {

// Each case is what CommandLineToArgvW must read back as the one word.
struct QuoteCase {
  const char* word;
  const char* quoted;
};

TEST(CommandLineTest, QuotesOnlyWhatTheSplitterWouldBreak) {
  const QuoteCase cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {R"(C:\Program Files\x\)", R"("C:\Program Files\x\\")"},  // a trailing backslash must not eat the quote
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(back\slash)", R"(back\slash)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {"žluť", "žluť"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(QuoteArgument(c.word), c.quoted) << c.word;
}

TEST(CommandLineTest, QuotesEveryWordWhenAsked) {
  EXPECT_EQ(QuoteArgument("a&b", true), "\"a&b\"");
  EXPECT_EQ(JoinCommandLine({"C:\\x.cmd", "a b", "c|d"}, true), "\"C:\\x.cmd\" \"a b\" \"c|d\"");
  EXPECT_EQ(JoinCommandLine({"prog", "a b", "c"}), "prog \"a b\" c");
}

}  // namespace
}  // namespace vostrel::common
