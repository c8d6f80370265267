#include "config/multicheck.h"

namespace vostrel::config {

std::string subgroup(std::string_view type) {
  size_t cut = type.rfind('_');
  if (cut == std::string_view::npos || cut == 0) return "unknow";
  return std::string(type.substr(0, cut));
}

bool suitable(const Check& first, const Check& other) {
  if (first.GroupValue() != other.GroupValue() || first.Step != other.Step) return false;
  std::string group = first.GroupValue();
  if (group == "command") return first.ExecuteValue() == other.ExecuteValue();
  // One worker reads all performance counters, or all the agent's own
  // values, of a step.
  if (group == "syswindows" || group == "agent") return true;
  if (group == "syslinux") {
    std::string sub = subgroup(first.TypeValue());
    if (sub != subgroup(other.TypeValue())) return false;
    if (sub == "net") return first.IfnameValue() == other.IfnameValue();
    if (sub == "fs" || sub == "bdev") return first.PathValue() == other.PathValue();
    return true;
  }
  // "logfile", "eventlog", and any group validation would have refused.
  return first.PathValue() == other.PathValue();
}

MultiCheck newMultiCheck(Check& first, int& counter) {
  MultiCheck m;
  m.Ident = "MultiCheck-" + std::to_string(++counter);
  m.Group = first.GroupValue();
  m.Step = first.Step;
  m.Path = first.PathValue();
  m.Execute = first.ExecuteValue();
  m.Timeout = first.Timeout;
  m.Ifname = first.IfnameValue();
  if (m.Group == "syslinux") m.Subgroup = subgroup(first.TypeValue());
  m.SubChecks.push_back(&first);
  first.usedInMultiCheck = true;
  return m;
}

void CreateMultiChecks(Agent& agent) {
  agent.MultiChecks.clear();
  int counter = 0;
  for (Check& a : agent.Checks) {
    if (!a.IsActive() || a.usedInMultiCheck) continue;
    MultiCheck m = newMultiCheck(a, counter);
    for (Check& b : agent.Checks) {
      if (&b == &a || !b.IsActive() || b.usedInMultiCheck || !suitable(a, b)) continue;
      m.add(b);
    }
    agent.MultiChecks.push_back(std::move(m));
  }
}

}  // namespace vostrel::config
