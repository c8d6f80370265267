// The configuration records: the agent as a whole, its general settings, the
// recipient, the checks with their rules and arithmetic, and the groups of
// checks that one worker runs together.
//
// Loading creates the records, validation completes and corrects them,
// grouping builds the multi-checks. Once the check workers run, everything is
// read-only; what a step records is in each worker's tallies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/message_sink.h"
#include "common/product.h"
#include "config/digits.h"
#include "config/kinds.h"

namespace re2 {
class RE2;
}

namespace vostrel::config {

// How many days archived logs are kept: at least one, at most two years.
inline constexpr int64_t kDefaultKeepDays = 30;
inline constexpr int64_t kMinKeepDays = 1;
inline constexpr int64_t kMaxKeepDays = 730;
inline constexpr int64_t kDefaultSpoolSizeMiB = 256;
inline constexpr int64_t kMaxSpoolSizeMiB = 1 << 20;
inline constexpr int64_t kDefaultSpoolAgeHours = 7 * 24;
inline constexpr int64_t kMaxSpoolAgeHours = 366 * 24;
inline constexpr int64_t kDefaultReplayRate = 20;
inline constexpr int64_t kMaxReplayRate = 1000;
inline constexpr int64_t kMaxBatch = 1000;

// The records name what comes from the XML after its setting (Parname,
// Step); what validation works out is lowerCamelCase.
// NOLINTBEGIN(readability-identifier-naming)
struct Common {
  std::string LogDir{common::kDefaultLogDir};
  int64_t KeepDays = kDefaultKeepDays;
  std::string Sender = "UDP";
  // Where reading positions are kept across restarts; none when empty.
  std::string StateDir;
  // HTTP senders: each value also carries when it was measured ("Time")
  // and when its request was made ("Sent").
  bool SendTime = false;
  // HTTP senders: what cannot be delivered waits in "<StateDir>/spool"
  // (needs SendTime and StateDir), within a size and an age, and drains at
  // ReplayRate requests a second, Batch values to a POST.
  bool Spool = false;
  int64_t SpoolSizeMiB = kDefaultSpoolSizeMiB;
  int64_t SpoolAgeHours = kDefaultSpoolAgeHours;
  int64_t ReplayRate = kDefaultReplayRate;
  int64_t Batch = 1;
  // Resolved from Sender by validation.
  SenderKind senderKind = SenderKind::kUdp;

  bool IsHTTP() const { return senderKind != SenderKind::kUdp; }
};

struct Server {
  std::string Host;
  int64_t Port = 0;
  std::string Objcode;
  // Absent when not written; validation leaves all three or none.
  std::optional<std::string> AuthType;
  std::optional<std::string> AuthUser;
  std::optional<std::string> AuthPwd;

  bool HasAuth() const { return AuthType.has_value(); }
};

struct Rule {
  // The text of the first capture group of the leftmost match in `text`,
  // empty when there is no match or the group took no part. The result
  // points into `text`.
  std::string_view FindString(std::string_view text) const;
  // Field `Column` of `text` split at every `Delimiter`, nothing trimmed;
  // empty when there are not that many fields. Points into `text`.
  std::string_view ColumnOf(std::string_view text) const;

  // Absent when not written.
  std::optional<std::string> Regexp;
  std::optional<std::string> Delimiter;
  int64_t Column = 0;
  // Compiled by validation; shared so that copies of a check stay cheap.
  std::shared_ptr<const re2::RE2> pattern;
  // A literal every match contains (empty: none known), found by
  // validation: a text without it is passed over without running `pattern`.
  std::string required;
  // Which byte of `required` is looked for first (any index is correct).
  size_t requiredRare = 0;
  // The expression is just a group around `required`: its first occurrence
  // is the match, found without running `pattern`.
  bool literalOnly = false;
  bool isRegexp = false;
};

struct Calc {
  std::string Operation;
  char Operand = 0;
  float Value = 0;
};

// What one step of a check has recorded so far. The check's worker keeps
// one per member, so that the configuration stays read-only while checks
// run.
struct Tally {
  Digits digits;
  int64_t found = 0;    // lines the rules found, for a counting check
  int64_t invalid = 0;  // unreadable numbers seen in this step

  void Reset() { *this = Tally{}; }
};

struct Check {
  std::string Parname;
  std::optional<std::string> Uom;
  int64_t Step = 0;
  int64_t Parnum = 0;
  std::optional<std::string> Objcode;
  std::optional<bool> Active;
  std::string Desc;
  std::optional<std::string> Group;
  std::optional<std::string> Type;
  std::optional<std::string> Path;
  std::vector<Rule> Rules;
  std::optional<std::string> Sendback;
  std::optional<std::string> DefaultValue;
  std::optional<config::Calc> Calc;
  std::optional<std::string> Ifname;
  std::optional<std::string> Execute;
  int64_t Timeout = 0;
  std::optional<std::string> Source;
  // The text of an "active" that is neither yes nor no, as written.
  std::optional<std::string> unreadableActive;

  // "<file> line <n>" of the <check> element, for messages about the check.
  std::string origin;
  // Resolved from Group, Type and Sendback by validation.
  CheckGroup kind = CheckGroup::kUnknown;
  StatFamily family = StatFamily::kNone;
  Reading reading = Reading::kCountLines;
  Reduction reduction = Reduction::kLast;
  AgentType agentType = AgentType::kDropped;  // of an "agent" check
  bool usedInMultiCheck = false;
  bool disabledByValidation = false;  // written active, taken out of service

  std::string UomValue() const { return Uom.value_or(""); }
  std::string ObjcodeValue() const { return Objcode.value_or(""); }
  std::string GroupValue() const { return Group.value_or(""); }
  std::string TypeValue() const { return Type.value_or(""); }
  std::string PathValue() const { return Path.value_or(""); }
  std::string SendbackValue() const { return Sendback.value_or(""); }
  std::string DefaultStr() const { return DefaultValue.value_or(""); }
  std::string IfnameValue() const { return Ifname.value_or(""); }
  std::string ExecuteValue() const { return Execute.value_or(""); }
  bool IsActive() const { return Active.value_or(false); }

  void setActive(bool active) { Active = active; }

  // Runs one line through the rules and records a count or a number in
  // `tally`; an unreadable number is not recorded, and the first few of a
  // step are reported through `logger`.
  void ProcessLine(std::string_view line, Tally& tally, common::MessageSink& logger) const;
  // Reports how many unreadable numbers of the step went unreported; call
  // before the tally is reset.
  void ReportUnshown(const Tally& tally, common::MessageSink& logger) const;
  // `value` with the calc applied, in 32-bit arithmetic.
  float ApplyCalc(float value) const;
  // The value of the step (reduced by sendback, then calc, with two
  // decimals; the default text unchanged when no number was recorded).
  // Always resets the tally.
  std::string Result(Tally& tally) const;
  // True when a command check reads standard error (source "stderr" in any
  // case); any other source reads standard output.
  bool ReadsStderr() const;
  // True when the check counts lines instead of reading numbers.
  bool IsCounting() const { return reading == Reading::kCountLines && kind != CheckGroup::kSysWindows; }
};

// A group of active checks run together by one worker. The members stay in
// Agent::Checks, which owns them and outlives the group.
struct MultiCheck {
  std::vector<Check*> SubChecks;
  std::string Group;  // as written, for messages
  CheckGroup kind = CheckGroup::kUnknown;
  int64_t Step = 0;
  std::string Path;
  std::string Execute;
  int64_t Timeout = 0;
  std::string Ifname;
  std::string Subgroup;  // the statistic family as written, for messages
  StatFamily family = StatFamily::kNone;
  // "MultiCheck-<number>", the worker's name in messages; numbers are
  // given once in a run.
  std::string Ident;
  int64_t number = 0;

  // Appends a member, marks it used and keeps the largest timeout.
  void Add(Check& check);
  // The members' parameter numbers joined by ",".
  std::string Members() const;
};

// The whole configuration, owned by the run sequence for the whole run.
// Checks must not be added or removed once multi-checks point into it.
// What validation found in a configuration, for -test and -list to say.
struct ValidationFindings {
  int64_t configured = 0;  // checks not written inactive
  int64_t disabled = 0;    // of those, taken out of service by validation
  int64_t warnings = 0;    // warnings of validation
};

struct Agent {
  Agent() = default;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  Agent(Agent&&) = default;
  Agent& operator=(Agent&&) = default;

  config::Common Common;
  std::optional<config::Server> Server;
  std::vector<Check> Checks;
  std::vector<MultiCheck> MultiChecks;
  bool Daemon = false;
  ValidationFindings findings;
};
// NOLINTEND(readability-identifier-naming)

}  // namespace vostrel::config
