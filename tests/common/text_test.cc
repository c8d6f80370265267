/*
 * Checks that Excerpt cuts a text over its limit, adds how many bytes were left out, and never
 * splits a UTF-8 character.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vostrel::common {
namespace {

TEST(Excerpt, CutsLongTextsWithAMarkerAndNeverHalfACharacter) {
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  };
  // The two-byte character fills bytes 2 and 3, so a limit of 3 keeps 2 of the 6 bytes and reports
  // 4.
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},                    // at the limit: unchanged
      {"abcde", 4, "abcd...(1 more bytes)"},  // one past
      {std::string(3000, 'x'), 1024, std::string(1024, 'x') + "...(1976 more bytes)"},
      {"ab\xc5\xbe"
       "cd",
       3, "ab...(4 more bytes)"},  // "ž" would be split at 3
      {"ab\xc5\xbe"
       "cd",
       4, "ab\xc5\xbe...(2 more bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Excerpt(c.text, c.limit), c.want) << c.text.substr(0, 20);
  EXPECT_EQ(Excerpt(std::string(kQuotedTextLimit, 'y')), std::string(kQuotedTextLimit, 'y'));
}

}  // namespace
}  // namespace vostrel::common
