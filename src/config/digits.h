// The numbers a check records in one step, reduced as they arrive.
#pragma once

#include "config/kinds.h"
#include <cstdint>

namespace vostrel::config {

// Keeps what every sendback reduction needs instead of the numbers
// themselves: a command that floods for its whole time limit records millions
// of numbers in one step, and a list of them would grow without bound. The
// reductions are the ones of the list in recording order: a 32-bit running
// sum, the first NaN winning max and min, -0 below +0.
class Digits {
 public:
  void Add(float x);
  bool empty() const { return count_ == 0; }
  int64_t size() const { return count_; }

  // The record reduced; only for a non-empty one.
  float Reduce(Reduction reduction) const;

 private:
  int64_t count_ = 0;
  float sum_ = 0;
  float first_ = 0;
  float last_ = 0;
  float max_ = 0;
  float min_ = 0;
};

}  // namespace vostrel::config
