// Grouping the active checks that read the same source at the same step, so
// that one worker reads the source once per step for all of them.
#pragma once

#include <string>
#include <string_view>

#include "config/model.h"

namespace vostrel::config {

// Replaces agent.MultiChecks by the groups of the active checks not yet in a
// group. Every candidate is compared with the group's first member only.
void CreateMultiChecks(Agent& agent);

// Names `m` with the number after `last` ("MultiCheck-<n>"), which it
// becomes: the one place multi-checks are numbered, at the start and for the
// ones a reload starts.
void NumberMultiCheck(MultiCheck& m, int64_t& last);

// A new group with `first` as its only member, numbered after `last`.
MultiCheck NewMultiCheck(Check& first, int64_t& last);

// Whether `other` may join the group opened by `first`.
bool Suitable(const Check& first, const Check& other);

// The type up to its last "_", or "unknow" when the type has no "_" after
// its first character.
std::string SubgroupOf(std::string_view type);

}  // namespace vostrel::config
