/*
 * Keeps a constant table with one row for each kind of check, tying its group and name to a
 * validator method and to small functions that compare two checks, describe one and collect its
 * warnings. RowOf finds a row by group and KindNamed by name. Kinds with nothing to describe or
 * warn of use functions that do nothing, so these slots are never null; the validator slot is null
 * in the closing row for unknown checks.
 */
#include "config/kind_table.h"

#include <array>

#include "common/format.h"
#include "common/text.h"
#include "config/multicheck.h"
#include "config/validate.h"

namespace vostrel::config {
namespace {

bool SamePath(const Check& first, const Check& other) { return first.PathValue() == other.PathValue(); }
// One worker reads all performance counters, or all the agent's own
// values, of a step.
bool AnyOfTheStep(const Check&, const Check&) { return true; }
bool NeverShared(const Check&, const Check&) { return false; }

void DescribeNothing(const Check&, std::string&) {}
void DescribePath(const Check& c, std::string& out) {
  // Starts with a blank because it is appended to a text already begun; the other descriptions do
  // the same.
  out += common::Format(" path=%q", common::Excerpt(c.PathValue()));
}

void NoWarnings(const Check&, const MountPointTest&, std::vector<std::string>&) {}

std::string WarningStart(const Check& c) { return common::Format("WARN Test Check %d %s: ", c.Parnum, c.Parname); }

// command

bool SameCommand(const Check& first, const Check& other) { return first.ExecuteValue() == other.ExecuteValue(); }

void DescribeCommand(const Check& c, std::string& out) {
  // Timeout and source are shown here, though SameCommand compares the command alone: two checks
  // that differ only in these still count as the same.
  out += common::Format(" execute=%q timeout=%d source=%s", common::Excerpt(c.ExecuteValue()), c.Timeout,
                        c.ReadsStderr() ? "stderr" : "stdout");
}

void CommandWarnings(const Check& c, const MountPointTest&, std::vector<std::string>& warnings) {
  // Equal values pass: with a step of 60, a timeout of 61 is the first to be warned of.
  if (c.Timeout > c.Step) {
    warnings.push_back(WarningStart(c) + common::Format("timeout %d is longer than step %d: a command that runs "
                                                        "that long delays the next steps of its multi-check",
                                                        c.Timeout, c.Step));
  }
  // An absent source gives no warning, and "StdOut" passes in any letter case.
  if (c.Source && !c.ReadsStderr() && common::ToUpperAscii(*c.Source) != "STDOUT") {
    warnings.push_back(WarningStart(c) + common::Format("source %q is neither stdout nor stderr: standard output "
                                                        "is read",
                                                        *c.Source));
  }
}

// syslinux

bool SameStatistics(const Check& first, const Check& other) {
  // Family and subgroup must both agree before anything else counts. Network checks must then also
  // name the same interface, and file system and block device checks the same path; for the other
  // families these two decide alone.
  if (first.family != other.family || SubgroupOf(first.TypeValue()) != SubgroupOf(other.TypeValue())) return false;
  if (first.family == StatFamily::kNet) return first.IfnameValue() == other.IfnameValue();
  if (first.family == StatFamily::kFs || first.family == StatFamily::kBdev) return SamePath(first, other);
  return true;
}

void DescribeStatistics(const Check& c, std::string& out) {
  if (c.family == StatFamily::kNet) out += common::Format(" if=%q", c.IfnameValue());
  if (c.family == StatFamily::kFs || c.family == StatFamily::kBdev) DescribePath(c, out);
}

void StatisticsWarnings(const Check& c, const MountPointTest& mountPoint, std::vector<std::string>& warnings) {
  // An empty `mountPoint` turns the test off; otherwise it returns the text of the problem, or
  // nothing when there is none.
  if (c.family != StatFamily::kFs || !mountPoint) return;
  if (auto problem = mountPoint(c.PathValue())) warnings.push_back(WarningStart(c) + *problem);
}

// Entries go by position. The row for kUnknown must stay last: Kinds leaves the last row out, and
// RowOf falls back to it. A new kind goes above it, and the array size grows with it.
constexpr std::array<KindRow, 7> kKinds = {{
    {CheckGroup::kAgent, "agent", "", false, "", &Validator::ValidateAgent, AnyOfTheStep, DescribeNothing, NoWarnings},
    {CheckGroup::kCommand, "command", "", true, "last", &Validator::ValidateCommand, SameCommand, DescribeCommand,
     CommandWarnings},
    {CheckGroup::kLogFile, "logfile", "", true, "last", &Validator::ValidateLogFile, SamePath, DescribePath,
     NoWarnings},
    {CheckGroup::kEventLog, "eventlog", "windows", true, "last", &Validator::ValidateEventLog, SamePath, DescribePath,
     NoWarnings},
    {CheckGroup::kSysWindows, "syswindows", "windows", false, "avg", &Validator::ValidateSysWindows, AnyOfTheStep,
     DescribeNothing, NoWarnings},
    {CheckGroup::kSysLinux, "syslinux", "linux", false, "", &Validator::ValidateSysLinux, SameStatistics,
     DescribeStatistics, StatisticsWarnings},
    // Validation never lets a check of no known kind through.
    {CheckGroup::kUnknown, "", "", false, "", nullptr, NeverShared, DescribeNothing, NoWarnings},
}};

}  // namespace

// The first six of the seven rows. This also keeps the closing row's empty name out of KindNamed.
std::span<const KindRow> Kinds() { return std::span(kKinds).first(kKinds.size() - 1); }

// Always gives a row: a group without one gets the closing row, whose validator is null and must
// not be called.
const KindRow& RowOf(CheckGroup group) {
  for (const KindRow& row : kKinds) {
    if (row.group == group) return row;
  }
  return kKinds.back();
}

// Compares exactly, so "Command" does not find "command"; an unknown or empty name gives null.
const KindRow* KindNamed(std::string_view name) {
  for (const KindRow& row : Kinds()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace vostrel::config
