/*
 * Pins down the exact text Format builds from a pattern and its arguments, and how FormatError
 * turns the same kind of pattern into an Error. The quoting cases matter most, since %q is what
 * makes foreign text visible and harmless to the layout of a line.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vostrel::common {
namespace {

TEST(Format, WritesEveryConversion) {
  EXPECT_EQ(Format("%s line %d", "cfg/a.xml", 12), "cfg/a.xml line 12");
  EXPECT_EQ(Format("%c|%s|%s", '+', true, false), "+|true|false");
  EXPECT_EQ(Format("%02d:%02d", 7, 12), "07:12");
  EXPECT_EQ(Format("PDH 0x%08X", 0xC0000BB9u), "PDH 0xC0000BB9");
  EXPECT_EQ(Format("%d%%", -5), "-5%");
  EXPECT_EQ(Format("unknown attribute %q ignored", "pa\"t\\h\n"), R"(unknown attribute "pa\"t\\h\n" ignored)");
  // Whatever cannot be seen or would move text: escaped; letters stay.
  const std::pair<std::string, std::string> quoted[] = {
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"a\xe2\x80\xa8"
       "b",
       R"("a\u2028b")"},  // line separator
      {"a\xc2\x85"
       "b",
       R"("a\u0085b")"},  // next line (C1)
      {"\xe2\x80\xae"
       "evil",
       R"("\u202eevil")"},                  // right-to-left override
      {"bad\xff\xfe", R"("bad\xff\xfe")"},  // not UTF-8
      {"\xc3\xa9t\xc3\xa9 \xc5\xbe"
       "lu\xc5\xa5",
       "\"\xc3\xa9t\xc3\xa9 \xc5\xbe"
       "lu\xc5\xa5\""},                         // été žluť
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // a tag character
  };
  for (const auto& [in, out] : quoted) EXPECT_EQ(Format("%q", in), out) << in;
}

// A wrong pattern must neither crash nor throw: the fault shows up in the result. A bool is
// refused for %d although C++ would convert it to a number.
TEST(Format, ShowsMisuseInTheText) {
  EXPECT_EQ(Format("%d", "x"), "%!d");
  EXPECT_EQ(Format("%d", true), "%!d");
  EXPECT_EQ(Format("%w", "x"), "%!w");  // no such conversion
  EXPECT_EQ(Format("%s and %s", "a"), "a and %!s(MISSING)");
  EXPECT_EQ(Format("%s", "a", "b"), "a%!(EXTRA)");
}

// An Error among the arguments adds its message to the text and hands its errno on. Without one
// the errno is 0.
TEST(FormatError, WrapsTheCauseAndKeepsItsErrno) {
  Error cause = Error::FromErrno("stat", "cfg/x.xml", ENOENT);
  EXPECT_EQ(cause.Message(), "stat cfg/x.xml: No such file or directory");
  Error wrapped = FormatError("failed process configuration file %s. %s", "cfg/x.xml", cause);
  EXPECT_EQ(wrapped.Message(),
            "failed process configuration file cfg/x.xml. stat cfg/x.xml: No such file or directory");
  EXPECT_EQ(wrapped.Errno(), ENOENT);
  EXPECT_EQ(FormatError("plain %s", "x").Errno(), 0);
}

}  // namespace
}  // namespace vostrel::common
