#include "config/model.h"

#include <algorithm>

namespace vostrel::config {

bool Common::IsHTTP() const { return Sender == "HTTP-GET" || Sender == "HTTP-POST"; }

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
