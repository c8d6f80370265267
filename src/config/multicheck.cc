/*
 * Walks the active checks in order: one not yet marked opens a group, and suitable checks then
 * join it. The usedInMultiCheck mark carries membership across the loop and keeps a marked check
 * from opening or joining another group. A group points to its checks, so agent.Checks must not
 * grow or move while groups are in use.
 */
#include "config/multicheck.h"

#include "config/kind_table.h"

namespace vostrel::config {

std::string SubgroupOf(std::string_view type) {
  size_t cut = type.rfind('_');
  // A type such as "net_rxbyt" gives "net", while "_x" has its last underscore at 0 and no prefix
  // to return.
  if (cut == std::string_view::npos || cut == 0) return "unknow";
  return std::string(type.substr(0, cut));
}

bool Suitable(const Check& first, const Check& other) {
  if (first.kind != other.kind || first.GroupValue() != other.GroupValue() || first.Step != other.Step) return false;
  return RowOf(first.kind).sameWorker(first, other);
}

void NumberMultiCheck(MultiCheck& m, int64_t& last) {
  m.number = ++last;
  m.Ident = "MultiCheck-" + std::to_string(m.number);
}

MultiCheck NewMultiCheck(Check& first, int64_t& last) {
  MultiCheck m;
  NumberMultiCheck(m, last);
  m.Group = first.GroupValue();
  m.kind = first.kind;
  m.Step = first.Step;
  m.Path = first.PathValue();
  m.Execute = first.ExecuteValue();
  m.Timeout = first.Timeout;
  m.Ifname = first.IfnameValue();
  if (m.kind == CheckGroup::kSysLinux) {
    m.Subgroup = SubgroupOf(first.TypeValue());
    m.family = first.family;
  }
  m.SubChecks.push_back(&first);
  first.usedInMultiCheck = true;
  return m;
}

void CreateMultiChecks(Agent& agent) {
  agent.MultiChecks.clear();
  int64_t counter = 0;
  for (Check& a : agent.Checks) {
    if (!a.IsActive() || a.usedInMultiCheck) continue;
    MultiCheck m = NewMultiCheck(a, counter);
    for (Check& b : agent.Checks) {
      if (&b == &a || !b.IsActive() || b.usedInMultiCheck || !Suitable(a, b)) continue;
      m.Add(b);
    }
    agent.MultiChecks.push_back(std::move(m));
  }
}

}  // namespace vostrel::config
