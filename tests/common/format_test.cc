#include "common/format.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vostrel::common {
namespace {

TEST(Sprintf, WritesEveryVerb) {
  EXPECT_EQ(Sprintf("%s line %d", "cfg/a.xml", 12), "cfg/a.xml line 12");
  EXPECT_EQ(Sprintf("%c|%t|%t", '+', true, false), "+|true|false");
  EXPECT_EQ(Sprintf("%02d:%02d", 7, 12), "07:12");
  EXPECT_EQ(Sprintf("PDH 0x%08X", 0xC0000BB9u), "PDH 0xC0000BB9");
  EXPECT_EQ(Sprintf("%d%%", -5), "-5%");
  EXPECT_EQ(Sprintf("unknown attribute %q ignored", "pa\"t\\h\n"), R"(unknown attribute "pa\"t\\h\n" ignored)");
  // Whatever cannot be seen or would move text: escaped; letters stay.
  const std::pair<std::string, std::string> quoted[] = {
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"a\xe2\x80\xa8" "b", R"("a\u2028b")"},          // line separator
      {"a\xc2\x85" "b", R"("a\u0085b")"},              // next line (C1)
      {"\xe2\x80\xae" "evil", R"("\u202eevil")"},        // right-to-left override
      {"bad\xff\xfe", R"("bad\xff\xfe")"},           // not UTF-8
      {"\xc3\xa9t\xc3\xa9 \xc5\xbe" "lu\xc5\xa5", "\"\xc3\xa9t\xc3\xa9 \xc5\xbe" "lu\xc5\xa5\""},  // été žluť
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // a tag character
  };
  for (const auto& [in, out] : quoted) EXPECT_EQ(Sprintf("%q", in), out) << in;
}

TEST(Sprintf, ShowsMisuseInTheText) {
  EXPECT_EQ(Sprintf("%d", "x"), "%!d");
  EXPECT_EQ(Sprintf("%s and %s", "a"), "a and %!s(MISSING)");
  EXPECT_EQ(Sprintf("%s", "a", "b"), "a%!(EXTRA)");
}

TEST(Errorf, WrapsTheCauseAndKeepsItsErrno) {
  Error cause = Error::FromErrno("stat", "cfg/x.xml", ENOENT);
  EXPECT_EQ(cause.Message(), "stat cfg/x.xml: No such file or directory");
  Error wrapped = Errorf("failed process configuration file %s. %w", "cfg/x.xml", cause);
  EXPECT_EQ(wrapped.Message(), "failed process configuration file cfg/x.xml. stat cfg/x.xml: No such file or directory");
  EXPECT_EQ(wrapped.Errno(), ENOENT);
  EXPECT_EQ(Errorf("plain %s", "x").Errno(), 0);
}

}  // namespace
}  // namespace vostrel::common
