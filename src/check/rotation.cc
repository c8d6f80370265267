/*
 * Detects truncation and rewriting by comparing the file's size, then up to 64 remembered bytes
 * before the position.
 */
#include "check/rotation.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace vostrel::check {

FileChange RotationWatch::Check(const common::File& held, int64_t position, int64_t size) const {
  if (size < position) return FileChange::kShrunk;
  if (tail_.empty()) return FileChange::kNone;
  std::array<char, kTailBytes> now;
  // `position` must be the one last given to RememberTail, or other bytes are compared. A failed
  // or short read counts as no change.
  auto got = held.ReadAt(position - static_cast<int64_t>(tail_.size()), std::span(now.data(), tail_.size()));
  bool differs = got && *got == tail_.size() && std::string_view(now.data(), tail_.size()) != tail_;
  return differs ? FileChange::kRewritten : FileChange::kNone;
}

void RotationWatch::RememberTail(const common::File& held, int64_t position) {
  // Position 1000 keeps bytes 936 to 999; position 10 keeps the first 10.
  int64_t n = std::min<int64_t>(kTailBytes, position);
  tail_.resize(static_cast<size_t>(n));
  auto got = held.ReadAt(position - n, tail_);
  // An incomplete tail is dropped, which leaves the next Check with the size alone.
  if (!got || *got != static_cast<size_t>(n)) tail_.clear();
}

}  // namespace vostrel::check
