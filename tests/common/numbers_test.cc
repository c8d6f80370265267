/*
 * Covers the way of a number from text to value and back: IsParval judges the form of a text,
 * ParseFloat and ParseInt64 read it, and FormatResult writes a float with two decimals. The tables
 * hold the edge cases of rounding, range and spelling. A final test compares FormatResult with the
 * standard library over many floats.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

namespace vostrel::common {
namespace {

// At most nine digits before the point and two after it, with an optional sign and no blanks. A
// lone "." passes here although ParseFloat refuses it, so a text accepted by one is not always
// readable by the other.
TEST(IsParval, AcceptsIntegersAndShortDecimals) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"5", true},      {"-123456789", true},   {"+0.5", true}, {"1.", true},    {".25", true},
      {".", true},      {"123456789.12", true}, {"-.5", true},  {"0", true},     {"1234567890", false},
      {"1.234", false}, {"1,5", false},         {" 5", false},  {"5 ", false},   {"", false},
      {"+", false},     {"1e5", false},         {"٣", false},   {"0x10", false}, {"1234567890.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsParval(c.text), c.want) << c.text;
}

// The float with exactly these bits, to compare without rounding doubts.
float Bits(uint32_t bits) {
  float f;
  // Copying the bytes is the defined way to reinterpret them; reading through a cast pointer would
  // break the aliasing rules.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(ParseFloat, ReadsNumbersRoundedOnceToFloat) {
  struct Case {
    const char* text;
    float want;
  };
  const Case cases[] = {
      {" 3.5 ", 3.5f},
      {"\t-2\n", -2.0f},
      {"+7", 7.0f},
      {"1.", 1.0f},
      {".25", 0.25f},
      {"1e3", 1000.0f},
      {"2.5E-1", 0.25f},
      {"1_000", 1000.0f},
      {"1_000.000_1", 1000.0001f},
      {"0x1p-2", 0.25f},
      {"0X1.8P1", 3.0f},
      {"0x_1p0", 1.0f},
      {"-0x10p0", -16.0f},
      {"16777217", 16777216.0f},  // tie between two floats: to even
      {"16777219", 16777220.0f},
      // Just above the midpoint of 1 and the next float: rounding through
      // double would land exactly on the midpoint and go down to 1.
      {"1.0000000596046447753906251", Bits(0x3f800001)},
      {"3.4028235e38", FLT_MAX},
      {"1e-50", 0.0f},  // too small: 0 without an error
      {"1e-99999", 0.0f},
      {"1.4e-45", Bits(1)},  // the smallest subnormal
  };
  for (const Case& c : cases) {
    auto got = ParseFloat(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // The result is minus zero, which compares equal to 0, so only the sign bit can show that the
  // sign was kept.
  auto negTiny = ParseFloat("-1e-50");
  ASSERT_TRUE(negTiny.has_value());
  EXPECT_TRUE(std::signbit(*negTiny));
}

TEST(ParseFloat, ReadsTheSpecialWordsInAnyCase) {
  EXPECT_EQ(*ParseFloat("inf"), INFINITY);
  EXPECT_EQ(*ParseFloat("-Infinity"), -INFINITY);
  EXPECT_EQ(*ParseFloat("+INF"), INFINITY);
  EXPECT_TRUE(std::isnan(*ParseFloat("nan")));
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
}

// Too large is an error while too small is not: "1e39" is refused, but "1e-50" reads as 0. A
// hexadecimal number needs its "p" exponent, and an underscore may stand only between digits or
// right after "0x".
TEST(ParseFloat, RefusesWhatIsNoNumber) {
  const char* cases[] = {"abc", "",     "   ",   "1,5",  "1e39",   "-1e39", "1e99999", "3.5e38", "1e",    "1e+",
                         "0x",  "0x1",  "0x1.8", ".",    "e5",     "1.5.5", "--1",     "+-1",    "1__0",  "_1",
                         "1_",  "1_.5", "1._5",  "1e_5", "nan(1)", "infx",  "0x1p",    "1 2",    "12abc", "0b101"};
  for (const char* text : cases) {
    auto got = ParseFloat(text);
    EXPECT_FALSE(got.has_value()) << text << " gave " << (got ? *got : 0);
  }
}

TEST(ParseFloat, ErrorNamesTheText) {
  EXPECT_NE(ParseFloat("1e39").error().Message().find("\"1e39\""), std::string::npos);
}

// Stricter than ParseFloat: no blanks around the number and no plus sign. One above the largest
// value gives nothing rather than a clamped number.
TEST(ParseInt64, TakesTheWholeTextOrNothing) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"-12", -12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt64(c.text), c.want) << c.text;
}

TEST(FormatResult, RoundsTheExactValueToTheHundredth) {
  struct Case {
    float value;
    const char* want;
  };
  const Case cases[] = {
      {3.0f, "3.00"},
      {-0.5f, "-0.50"},
      {0.125f, "0.12"},  // exact ties go to the even digit
      {0.375f, "0.38"},
      {2.675f, "2.67"},  // 2.67499995... in binary
      {12.5f, "12.50"},
      {1e10f, "10000000000.00"},
      {-0.001f, "-0.00"},
      {0.0f, "0.00"},
      {FLT_MAX, "340282346638528859811704183484516925440.00"},
      {Bits(1), "0.00"},
      {NAN, "NaN"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatResult(c.value), c.want) << c.value;
}

TEST(FormatResult, AgreesWithToCharsOnEveryKindOfFloat) {
  auto reference = [](float v) {
    // The longest result is that of -FLT_MAX: a sign, 39 digits, the point and two decimals, 43
    // characters in all.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
  };
  std::mt19937 rng(42);
  // Odd rounds take a whole number from -1000000 to 1000000 and divide it by 200, which gives
  // steps of 0.005 between -5000 and 5000. So 25 becomes 0.125, an exact tie.
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns reach every exponent; hundredths and their
    // halves are where rounding can go wrong.
    float v = i % 2 == 0 ? Bits(static_cast<uint32_t>(rng()))
                         : static_cast<float>(static_cast<int32_t>(rng() % 2000001) - 1000000) / 200.0f;
    // Left out because the two sides spell these differently: FormatResult writes "NaN" and
    // "+Inf", to_chars "nan" and "inf".
    if (std::isnan(v) || std::isinf(v)) continue;
    ASSERT_EQ(FormatResult(v), reference(v)) << std::hexfloat << v;
  }
}

}  // namespace
}  // namespace vostrel::common
