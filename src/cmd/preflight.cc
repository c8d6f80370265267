/*
 * Builds a trial's text about one check, leaving what differs by kind to the functions in that
 * kind's table row.
 */
#include "cmd/preflight.h"

#include "common/format.h"
#include "config/kind_table.h"

namespace vostrel::cmd {

std::string DescribeSettings(const config::Check& c, const config::MultiCheck& m) {
  std::string out = common::Format("INFO Test Check %d %s in %s: group=%s type=%s step=%d", c.Parnum, c.Parname,
                                   m.Ident, c.GroupValue(), c.TypeValue(), c.Step);
  // The row appends to the same string, so the kind's own settings stand between step and
  // sendback; sendback and calc appear only when set, default in every case.
  config::RowOf(c.kind).describe(c, out);
  if (c.Sendback) out += common::Format(" sendback=%s", *c.Sendback);
  out += common::Format(" default=%q", c.DefaultStr());
  if (c.Calc) out += common::Format(" calc=%q", c.Calc->Operation);
  return out;
}

std::vector<std::string> PreflightWarnings(const config::Check& c, const MountPointTest& mountPoint) {
  std::vector<std::string> warnings;
  config::RowOf(c.kind).preflight(c, mountPoint, warnings);
  return warnings;
}

}  // namespace vostrel::cmd
