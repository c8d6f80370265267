#include "cmd/preflight.h"

#include "common/format.h"
#include "common/text.h"

namespace vostrel::cmd {
std::string DescribeSettings(const config::Check& c, const config::MultiCheck& m) {
  std::string out = common::Sprintf("INFO Test Check %d %s in %s: group=%s type=%s step=%d", c.Parnum, c.Parname,
                                    m.Ident, c.GroupValue(), c.TypeValue(), c.Step);
  switch (c.kind) {
    case config::CheckGroup::kCommand:
      out += common::Sprintf(" execute=%q timeout=%d source=%s", c.ExecuteValue(), c.Timeout,
                             c.ReadsStderr() ? "stderr" : "stdout");
      break;
    case config::CheckGroup::kLogFile:
    case config::CheckGroup::kEventLog:
      out += common::Sprintf(" path=%q", c.PathValue());
      break;
    case config::CheckGroup::kSysLinux:
      if (c.family == config::StatFamily::kNet) out += common::Sprintf(" if=%q", c.IfnameValue());
      if (c.family == config::StatFamily::kFs || c.family == config::StatFamily::kBdev) {
        out += common::Sprintf(" path=%q", c.PathValue());
      }
      break;
    case config::CheckGroup::kSysWindows:
    case config::CheckGroup::kAgent:
    case config::CheckGroup::kUnknown:
      break;
  }
  if (c.Sendback) out += common::Sprintf(" sendback=%s", *c.Sendback);
  out += common::Sprintf(" default=%q", c.DefaultStr());
  if (c.Calc) out += common::Sprintf(" calc=%q", c.Calc->Operation);
  return out;
}

std::vector<std::string> PreflightWarnings(const config::Check& c, const MountPointTest& mountPoint) {
  std::vector<std::string> warnings;
  const std::string who = common::Sprintf("WARN Test Check %d %s: ", c.Parnum, c.Parname);
  if (c.kind == config::CheckGroup::kCommand) {
    if (c.Timeout > c.Step) {
      warnings.push_back(who + common::Sprintf("timeout %d is longer than step %d: a command that runs that long "
                                               "delays the next steps of its multi-check",
                                               c.Timeout, c.Step));
    }
    if (c.Source && !c.ReadsStderr() && common::ToUpperAscii(*c.Source) != "STDOUT") {
      warnings.push_back(who + common::Sprintf("source %q is neither stdout nor stderr: standard output is read",
                                               *c.Source));
    }
  }
  if (c.kind == config::CheckGroup::kSysLinux && c.family == config::StatFamily::kFs && mountPoint) {
    if (auto problem = mountPoint(c.PathValue())) warnings.push_back(who + *problem);
  }
  return warnings;
}

}  // namespace vostrel::cmd
