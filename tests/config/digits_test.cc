#include "config/digits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vostrel::config {
namespace {

// -0 before +0, otherwise by value; for lists without a NaN.
bool Below(float a, float b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

// The reductions over the whole list of numbers in recording order, as a
// step would compute them if it kept every number; for lists without a NaN
// (what a NaN does is the table of the next test).
float ReduceList(const std::vector<float>& xs, const std::string& mode) {
  if (mode == "avg" || mode == "sum") {
    float sum = 0;
    for (float x : xs) sum += x;
    return mode == "avg" ? sum / static_cast<float>(xs.size()) : sum;
  }
  if (mode == "max") return std::ranges::max(xs, Below);
  if (mode == "min") return std::ranges::min(xs, Below);
  return mode == "first" ? xs.front() : xs.back();
}

// Numbers that make reductions differ: signed zeros, NaNs with distinct
// payloads, infinities, values whose 32-bit sum loses digits.
float Pick(std::mt19937& rng) {
  static const float special[] = {0.0f,
                                  -0.0f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::bit_cast<float>(0x7fc00001u),
                                  std::bit_cast<float>(0xffc00002u),
                                  16777216.0f,
                                  1.0f,
                                  0.1f,
                                  -3.5f};
  if (rng() % 3 == 0) return special[rng() % std::size(special)];
  return std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng);
}

TEST(Digits, ReducesAsTheWholeListWould) {
  std::mt19937 rng(7);
  const std::string modes[] = {"avg", "sum", "max", "min", "first", "last", ""};
  for (int round = 0; round < 20000; ++round) {
    std::vector<float> xs(1 + rng() % 12);
    for (float& x : xs) {
      do x = Pick(rng);
      while (std::isnan(x));
    }
    Digits d;
    for (float x : xs) d.Add(x);
    ASSERT_EQ(d.size(), static_cast<int64_t>(xs.size()));
    for (const std::string& mode : modes) {
      const float got = d.Reduce(*ReductionNamed(mode));
      const float want = ReduceList(xs, mode);
      // Bit for bit: which zero a selection picks matters.
      ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << "mode " << mode << " round " << round;
    }
  }
}

// A NaN that a command prints (nan, -nan) must reach the server as NaN from
// max and min wherever it stands, and the first of two distinct NaNs is the
// one sent, so a step's value does not depend on the numbers around it.
TEST(Digits, TheFirstNaNIsTheExtremeWhereverItStands) {
  const float nanA = std::bit_cast<float>(0x7fc00001u);
  const float nanB = std::bit_cast<float>(0xffc00002u);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> xs;
    float max, min, first, last;
  };
  const Case cases[] = {
      {{nanA}, nanA, nanA, nanA, nanA},
      {{1, nanA, 3}, nanA, nanA, 1, 3},
      {{inf, -inf, nanA}, nanA, nanA, inf, nanA},
      {{nanA, 5, nanB}, nanA, nanA, nanA, nanB},
      {{-0.0f, nanB, nanA}, nanB, nanB, -0.0f, nanA},
  };
  for (const Case& c : cases) {
    Digits d;
    for (float x : c.xs) d.Add(x);
    EXPECT_EQ(std::bit_cast<uint32_t>(d.Reduce(Reduction::kMax)), std::bit_cast<uint32_t>(c.max)) << c.xs.size();
    EXPECT_EQ(std::bit_cast<uint32_t>(d.Reduce(Reduction::kMin)), std::bit_cast<uint32_t>(c.min)) << c.xs.size();
    EXPECT_EQ(std::bit_cast<uint32_t>(d.Reduce(Reduction::kFirst)), std::bit_cast<uint32_t>(c.first));
    EXPECT_EQ(std::bit_cast<uint32_t>(d.Reduce(Reduction::kLast)), std::bit_cast<uint32_t>(c.last));
    EXPECT_TRUE(std::isnan(d.Reduce(Reduction::kSum)));
    EXPECT_TRUE(std::isnan(d.Reduce(Reduction::kAvg)));
  }
}

}  // namespace
}  // namespace vostrel::config
