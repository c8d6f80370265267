/*
 * Checks how SplitCommand cuts a command line into words, with one table of texts and expected
 * words.
 */
#include <gtest/gtest.h>

#include "check/command.h"

namespace vostrel::check {
namespace {

TEST(SplitCommand, Words) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // A backslash is an ordinary character: in prog \"x\" the first one stays, the quote after it
  // opens, and the second is inside the quotes, giving \x\.
  const Case cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"prog \"a b\" 'c' e", {"prog", "a b", "c", "e"}},
      {"a\"b c\"d", {"ab cd"}},
      {"echo 'say \"hi\"' \"it's\"", {"echo", "say \"hi\"", "it's"}},
      {"prog \"\" x", {"prog", "", "x"}},
      {"prog ''", {"prog", ""}},
      {"prog \"unclosed  rest 'of it", {"prog", "unclosed  rest 'of it"}},
      {"prog C:\\dir\\file", {"prog", "C:\\dir\\file"}},
      {"prog \\\"x\\\"", {"prog", "\\x\\"}},
      {"  many   blanks\there\n", {"many", "blanks", "here"}},
      {"bad\xff"
       "byte",
       {"bad\xEF\xBF\xBD"
        "byte"}},
      {"ä 'ö ü'", {"ä", "ö ü"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommand(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vostrel::check
