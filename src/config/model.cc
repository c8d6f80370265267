/*
 * Answers whether a check reads standard error, and gathers checks into a multi-check by pointer,
 * so Agent::Checks must stay in place; Members gives text like "12,15".
 */
#include "config/model.h"

#include <algorithm>

#include "common/text.h"

namespace vostrel::config {

bool Check::ReadsStderr() const { return Source && common::ToUpperAscii(*Source) == "STDERR"; }

std::string MultiCheck::Members() const {
  std::string out;
  for (const Check* c : SubChecks) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(c->Parnum);
  }
  return out;
}

void MultiCheck::Add(Check& check) {
  SubChecks.push_back(&check);
  check.usedInMultiCheck = true;
  Timeout = std::max(Timeout, check.Timeout);
}

}  // namespace vostrel::config
