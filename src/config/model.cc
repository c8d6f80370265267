#include "config/model.h"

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

std::string SubgroupOf(std::string_view type) {
  size_t cut = type.rfind('_');
  if (cut == std::string_view::npos || cut == 0) return "unknow";
  return std::string(type.substr(0, cut));
}

}  // namespace vostrel::config
