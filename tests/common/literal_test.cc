/*
 * Compares FindLiteral with the results of a plain substring search. The caller passes the index
 * of one byte of the literal, normally the one RarestByteIndex picks, and that choice may change
 * the speed but not the result.
 */
#include "common/literal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vostrel::common {
namespace {

TEST(FindLiteral, FindsTheFirstOccurrenceWhereverTheRareByteIs) {
  struct Case {
    std::string_view text, literal;
    size_t want;
  };
  const Case cases[] = {
      {"a took 5ms, took 7ms", "took ", 2},
      {"tttt took", "took", 5},
      {"took", "took", 0},
      {"too", "took", std::string_view::npos},
      {"xERRORx", "ERROR", 1},
      {"ERRO", "ERROR", std::string_view::npos},
      {"kkkk", "k", 0},
      {"abc", "", 0},
      {"", "a", std::string_view::npos},
      {"k at the end k", "end k", 9},
      {std::string_view("nul\0byte", 8), std::string_view("\0b", 2), 3},
  };
  // For "end k" with index 4, the "k" at 0 leaves no room for the four bytes before it; the one at
  // 13 gives 13 - 4 = 9.
  for (const Case& c : cases) {
    EXPECT_EQ(FindLiteral(c.text, c.literal, RarestByteIndex(c.literal)), c.want) << c.text << " / " << c.literal;
    // Any index of the literal gives the same answer, only slower.
    for (size_t i = 0; i < c.literal.size(); ++i) EXPECT_EQ(FindLiteral(c.text, c.literal, i), c.want);
  }
}

TEST(FindLiteral, PicksARareByte) {
  EXPECT_EQ(RarestByteIndex("took "), 3u);  // "k", not "t" or the blank
  EXPECT_EQ(RarestByteIndex(" e"), 1u);
  EXPECT_EQ(RarestByteIndex("x"), 0u);
  EXPECT_EQ(RarestByteIndex(""), 0u);
}

TEST(FindLiteral, AgreesWithAPlainSearchOnRandomTexts) {
  // A fixed seed repeats the same texts on every run. Six letters and literals of one to four make
  // matches and near misses frequent.
  std::mt19937 rng(7);
  const std::string alphabet = "ab k\nt";
  auto random = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text = random(rng() % 40), literal = random(1 + rng() % 4);
    EXPECT_EQ(FindLiteral(text, literal, RarestByteIndex(literal)), std::string_view(text).find(literal))
        << text << " / " << literal;
  }
}

}  // namespace
}  // namespace vostrel::common
