#include "config/digits.h"

#include <cmath>

namespace vostrel::config {
namespace {

// Whether `x` replaces `best` as the extreme: a NaN holds once it is there,
// and the first NaN takes the place of any number.
bool Replaces(float x, float best, bool wantMax) {
  if (std::isnan(best)) return false;
  if (std::isnan(x)) return true;
  if (x == 0 && best == 0) {
    return wantMax ? std::signbit(best) && !std::signbit(x) : !std::signbit(best) && std::signbit(x);
  }
  return wantMax ? x > best : x < best;
}

}  // namespace

void Digits::Add(float x) {
  if (count_ == 0) {
    first_ = max_ = min_ = x;
  } else {
    if (Replaces(x, max_, true)) max_ = x;
    if (Replaces(x, min_, false)) min_ = x;
  }
  sum_ += x;
  last_ = x;
  ++count_;
}

float Digits::Reduce(Reduction reduction) const {
  switch (reduction) {
    case Reduction::kAvg: return sum_ / static_cast<float>(count_);
    case Reduction::kSum: return sum_;
    case Reduction::kMax: return max_;
    case Reduction::kMin: return min_;
    case Reduction::kFirst: return first_;
    case Reduction::kLast: break;
  }
  return last_;
}

}  // namespace vostrel::config
