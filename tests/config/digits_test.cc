#include "config/digits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vostrel::config {
namespace {

// The reductions over the whole list of numbers in recording order, as a
// step would compute them if it kept every number.
float ReduceList(const std::vector<float>& xs, const std::string& mode) {
  if (mode == "avg" || mode == "sum") {
    float sum = 0;
    for (float x : xs) sum += x;
    return mode == "avg" ? sum / static_cast<float>(xs.size()) : sum;
  }
  if (mode == "max" || mode == "min") {
    const bool wantMax = mode == "max";
    float best = xs.front();
    for (float x : xs) {
      if (std::isnan(best)) return best;
      if (std::isnan(x)) return x;
      bool better = wantMax ? (x > best || (x == 0 && best == 0 && std::signbit(best) && !std::signbit(x)))
                            : (x < best || (x == 0 && best == 0 && !std::signbit(best) && std::signbit(x)));
      if (better) best = x;
    }
    return best;
  }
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
    // Most rounds without a NaN, so the ordering of numbers is what is compared.
    for (float& x : xs) {
      do x = Pick(rng);
      while (round % 4 != 0 && std::isnan(x));
    }
    Digits d;
    for (float x : xs) d.Add(x);
    ASSERT_EQ(d.size(), static_cast<int64_t>(xs.size()));
    for (const std::string& mode : modes) {
      const float got = d.Reduce(*ReductionNamed(mode));
      const float want = ReduceList(xs, mode);
      // Which of two NaNs an addition passes on is up to the compiler's
      // operand order; the selections are compared bit for bit, since which
      // NaN and which zero they pick matters.
      if ((mode == "avg" || mode == "sum") && std::isnan(want)) {
        ASSERT_TRUE(std::isnan(got)) << "mode " << mode << " round " << round;
      } else {
        ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << "mode " << mode << " round " << round;
      }
    }
  }
}

TEST(Digits, ClearStartsAnEmptyStep) {
  Digits d;
  EXPECT_TRUE(d.empty());
  d.Add(std::bit_cast<float>(0x7fc00001u));
  d.Add(5);
  d.Clear();
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(d.size(), 0);
  d.Add(2);
  d.Add(4);
  for (const char* mode : {"max", "min", "first"}) EXPECT_FALSE(std::isnan(d.Reduce(*ReductionNamed(mode)))) << mode;
  EXPECT_EQ(d.Reduce(Reduction::kAvg), 3.0f);
  EXPECT_EQ(d.Reduce(Reduction::kMax), 4.0f);
  EXPECT_EQ(d.Reduce(Reduction::kFirst), 2.0f);
}

}  // namespace
}  // namespace vostrel::config
