/*
 * Checks a loaded configuration and repairs it in place. A missing server or objcode, a bad number
 * of checks, or a zero or duplicate parnum ends validation with a failure; other problems are
 * reported and then repaired, tolerated or answered by disabling the check concerned. A check
 * passes through names, settings, group, duplicate test, values and the validator of its kind in
 * that order, because later steps read fields that earlier ones fill. What is worked out on the
 * way, such as the kind, the reduction and the compiled patterns, is stored in the check.
 */
#include "config/validate.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "common/buildinfo.h"
#include "common/literal.h"
#include "common/numbers.h"
#include "common/text.h"
#include "config/kind_table.h"
#include "config/multicheck.h"
#include "config/prefilter.h"

namespace vostrel::config {
namespace {

// The length limits are compared with size(), so they count bytes: a name of two 2-byte letters
// has length 4 and passes the minimum of 3.
constexpr size_t kParnameMin = 3;
constexpr size_t kParnameMax = 50;
constexpr size_t kUomMax = 15;
constexpr size_t kDescMax = 200;
constexpr int64_t kStepMin = 10;
// A day: longer steps are a typo, and much longer ones overflow the clock.
constexpr int64_t kStepMax = 86400;
constexpr int64_t kTimeoutMin = 2;
constexpr int64_t kTimeoutMax = 86400;
constexpr int64_t kTimeoutDefault = 10;

// The array size must follow the list. A size larger than the list would leave empty entries at
// the end, and IsLinuxStatistic would then accept an empty type.
constexpr std::array<std::string_view, 44> kLinuxStatistics = {
    "cpu_total",    "cpu_user",        "cpu_system",    "cpu_idle",      "cpu_iowait",      "cpu_irq",
    "cpu_softirq",  "cpu_steal",       "cpu_virtual",   "mem_memused",   "mem_memfree",     "mem_memusedper",
    "mem_memtotal", "mem_buffers",     "mem_cached",    "mem_realfree",  "mem_realfreeper", "mem_swapused",
    "mem_swapfree", "mem_swapusedper", "mem_swaptotal", "net_rxbyt",     "net_rxerrs",      "net_rxdrop",
    "net_rxfifo",   "net_rxframe",     "net_rxmulti",   "net_txbyt",     "net_txerrs",      "net_txdrop",
    "net_txfifo",   "net_txcolls",     "net_txcarr",    "bdev_readop",   "bdev_readopm",    "bdev_readbyt",
    "bdev_readms",  "bdev_writeop",    "bdev_writeopm", "bdev_writebyt", "bdev_writems",    "bdev_iocur",
    "fs_spaceused", "fs_inodesused",
};

// Cuts to at most `limit` bytes without splitting a UTF-8 character.
void CutBytes(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // would fall inside a character, so it moves back to that character's first byte. With limit 15
  // and a 2-byte character at bytes 14 and 15, end goes to 14 and 14 bytes remain.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// A record field with a line break or another control character would
// split or forge lines of the data log.
bool HasControl(std::string_view text) {
  // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative,
  // compare below 0x20 and be taken for control characters.
  return std::any_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

bool IsEmptyOrAbsent(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

bool IsLinuxStatistic(std::string_view type) {
  return std::find(kLinuxStatistics.begin(), kLinuxStatistics.end(), type) != kLinuxStatistics.end();
}

// Settings of the server and the sender come first, since the checks inherit the server's objcode.
// A failure returns at once and leaves the repairs made so far in `agent`.
common::Status Validator::Validate(Agent& agent) {
  // A caller may preset `os`; ResolveGroup compares it with the system a group requires.
  if (os.empty()) os = common::BuildOS();
  // Keys left from an earlier run would make the same checks look like duplicates.
  seen_.clear();

  if (!agent.Server) return common::Fail("missing element <server>");
  Server& server = *agent.Server;
  if (server.Host.empty()) {
    Warn("Hostname of Recipient not found. Set default host=127.0.0.1");
    server.Host = "127.0.0.1";
  }

  std::string& sender = agent.Common.Sender;
  sender = common::ToUpperAscii(sender);
  auto senderKind = SenderNamed(sender);
  if (!senderKind) {
    Warn("Unknown sender %q in element <common>. Allowed %s, %s, %s. Set default sender=%s", sender, "UDP", "HTTP-POST",
         "HTTP-GET", "UDP");
    sender = "UDP";
  }
  // Name and kind agree after this line: an unknown sender has become "UDP" above and gets kUdp
  // here.
  agent.Common.senderKind = senderKind.value_or(SenderKind::kUdp);

  int64_t defaultPort = agent.Common.IsHTTP() ? 443 : 9888;
  // Port 0 with an HTTP sender becomes 443 without a warning. With UDP it falls into the range
  // test, which warns and sets 9888; 70000 is warned about with either sender.
  if (server.Port == 0 && agent.Common.IsHTTP()) {
    server.Port = 443;
  } else if (server.Port < 1 || server.Port > 65535) {
    Warn("Recipient port %d out of range. Allowed 1-65535. Set default port=%d", server.Port, defaultPort);
    server.Port = defaultPort;
  }

  CheckAuth(server, agent.Common.IsHTTP());
  if (agent.Common.SendTime && !agent.Common.IsHTTP()) {
    // A datagram's fields are fixed: the recipient would misread a fifth.
    Warn("Attribute sendtime in element <common> is used only by the HTTP senders. Ignored");
    agent.Common.SendTime = false;
  }
  CheckSpool(agent.Common);

  if (server.Objcode.empty()) return common::Fail("in element <server> missing property objcode");
  // Only a warning here, while CheckSettings disables a check whose own objcode has the wrong
  // length. Checks without their own take this one as it stands.
  if (server.Objcode.size() != kObjcodeLength) {
    Warn("In element <server> length of objcode mismatch. Objcode should contains %d signs.", kObjcodeLength);
  }
  if (server.Objcode.find(':') != std::string::npos) {
    Warn(
        "In element <server> objcode %q contains \":\", which also separates the fields of a datagram: a "
        "recipient cannot tell where it ends.",
        server.Objcode);
  }

  if (agent.Checks.empty()) return common::Fail("in configuration no check found");
  if (static_cast<int64_t>(agent.Checks.size()) > kMaxChecks) {
    return common::Fail(
        common::Format("too much checks defined. Found %d checks. Allowed 1-%d", agent.Checks.size(), kMaxChecks));
  }

  agent.findings = {};
  agent.findings.warnings = warnings_;
  for (Check& check : agent.Checks) {
    // Read before ValidateCheck, which changes Active: an absent value becomes true and an error
    // makes it false. A check configured as inactive is thus counted neither as configured nor as
    // disabled by validation.
    const bool configured = !check.Active || *check.Active;
    // Lets WhereChecked give the origin of the check at hand. It is null again after the call, so
    // outside a check the suffix is empty.
    checking_ = &check;
    auto checked = ValidateCheck(check, server.Objcode);
    checking_ = nullptr;
    if (configured) ++agent.findings.configured;
    check.disabledByValidation = configured && !check.IsActive();
    if (check.disabledByValidation) ++agent.findings.disabled;
    // Stored before the early return, so that the findings also cover the check that made
    // validation fail.
    agent.findings.warnings = warnings_;
    if (!checked) return checked;
  }
  return {};
}

// A spool needs an HTTP sender, sendtime and a statedir together. If one is absent the spool is
// switched off, not the agent.
void Validator::CheckSpool(Common& common) {
  if (common.Spool) {
    // The one reason it cannot be used, the first found.
    std::string_view missing;
    if (!common.IsHTTP()) {
      missing = "an HTTP sender";
    } else if (!common.SendTime) {
      missing = "sendtime=\"yes\"";
    } else if (common.StateDir.empty()) {
      missing = "a statedir";
    }
    if (!missing.empty()) {
      Warn("Attribute spool in element <common> needs %s. Spool disabled", missing);
      common.Spool = false;
    }
  }
  // Has to follow the spool test, because it reads the Spool that may just have been switched off.
  // With HTTP-POST, batch 50 and a spool without statedir, both warnings appear and Batch ends at
  // 1.
  if (common.Batch > 1 && (!common.Spool || common.senderKind != SenderKind::kHttpPost)) {
    Warn("Attribute batch in element <common> is used only by HTTP-POST with a spool. Ignored");
    common.Batch = 1;
  }
}

// Leaves either all three properties or none. They survive only with an HTTP sender and the type
// BASIC, in upper or lower case; every other combination reaches the resets at the end.
void Validator::CheckAuth(Server& server, bool isHTTP) {
  if (server.AuthType) server.AuthType = common::ToUpperAscii(*server.AuthType);
  if (!server.AuthType && !server.AuthUser && !server.AuthPwd) return;
  if (!isHTTP) {
    Warn("Authentication in element <server> is used only by the HTTP senders. Ignored");
  } else if (server.AuthType && server.AuthUser && server.AuthPwd) {
    if (*server.AuthType == "BASIC") return;
    Warn("Unsupported authtype %q in element <server>. Allowed %s. Authentication disabled", *server.AuthType, "BASIC");
  } else {
    Warn(
        "In element <server> properties authtype, authuser and authpwd must be defined together. Authentication "
        "disabled");
  }
  server.AuthType.reset();
  server.AuthUser.reset();
  server.AuthPwd.reset();
}

std::string Validator::WhereChecked() const {
  if (checking_ == nullptr || checking_->origin.empty()) return {};
  return " (" + checking_->origin + ")";
}

// Fails only for a zero or duplicate parnum, which stops the whole validation. When a step returns
// false the check is already inactive, so the result is still success and the loop in Validate
// goes on.
common::Status Validator::ValidateCheck(Check& c, const std::string& objcode) {
  // Tested before Active is looked at, so even an inactive check needs a parnum.
  if (c.Parnum == 0) return common::Fail(common::Format("check (%s) without attribute \"parnum\"", c.origin));
  if (!CheckNames(c) || !CheckSettings(c, objcode) || !ResolveGroup(c)) return {};
  // CheckSettings has filled Objcode by now. The parnum holds no colon, so the last colon ends the
  // objcode and one that contains ":" cannot collide with another: "A:1" and 2 give "A:1:2".
  std::string key = *c.Objcode + ":" + std::to_string(c.Parnum);
  // Checks that were inactive or rejected earlier never get here and leave their key free. One
  // that CheckValues rejects afterwards has still taken its key.
  if (!seen_.insert(key).second) {
    return common::Fail(
        common::Format("two checks with the same parnum=%d for the same object (%s)", c.Parnum, c.origin));
  }
  if (CheckValues(c)) CheckKindSettings(c);
  return {};
}

// Returns true only for a check that is still active. A missing or short name disables the check
// without returning, so the later name tests still run: an empty name becomes "NoName", passes the
// length tests and ends at the inactive test.
bool Validator::CheckNames(Check& c) {
  const int64_t parnum = c.Parnum;
  // ValidateCheck has already failed on zero, so what passes here is above zero.
  if (parnum < 0) {
    Error("Check parnum=%d Attribute \"parnum\" must be positive. Disable the check!", parnum);
    c.setActive(false);
    return false;
  }

  if (!c.Active) {
    if (c.unreadableActive) {
      Warn(
          "Check parnum=%d Attribute \"active\" not found. Enable the check. Its value %q reads as neither yes "
          "nor no, so the check runs.",
          parnum, common::Excerpt(*c.unreadableActive));
    } else {
      Warn("Check parnum=%d Attribute \"active\" not found. Enable the check.", parnum);
    }
    c.setActive(true);
  }
  if (c.Parname.empty()) {
    c.Parname = "NoName";
    Error("Check parnum=%d Attribute \"parname\" not found! Disable the check!", parnum);
    c.setActive(false);
  }
  if (c.Parname.size() < kParnameMin) {
    Warn("Check parnum=%d Attribute \"parname\" is to short. Allowed %d-%d characters. Disable the check!", parnum,
         kParnameMin, kParnameMax);
    c.setActive(false);
  }
  if (c.Parname.size() > kParnameMax) {
    Warn("Check parnum=%d Attribute \"parname\" is to long. Allowed %d-%d characters. Shorten it to %d characters.",
         parnum, kParnameMin, kParnameMax, kParnameMax);
    CutBytes(c.Parname, kParnameMax);
  }
  // Comes after the shortening, so a control character in the part cut off does not count.
  if (HasControl(c.Parname)) {
    Error("Check parnum=%d Attribute \"parname\" contains a control character %q. Disable the check!", parnum,
          c.Parname);
    c.setActive(false);
    return false;
  }
  if (!c.IsActive()) {
    Info("Check parnum=%d parname=\"%s\" is inactive.", parnum, c.Parname);
    return false;
  }

  return true;
}

// On true, Uom, Group, Type and Objcode all hold a value. ResolveGroup, CheckValues and the
// validators of the kinds dereference them without a test of their own.
bool Validator::CheckSettings(Check& c, const std::string& objcode) {
  const int64_t parnum = c.Parnum;
  if (!c.Uom) {
    Warn("Check parnum=%d Attribute \"uom\" not found! Set default \"-\"!", parnum);
    c.Uom.emplace("-");  // emplace: assigning a literal trips a false -Wrestrict of mingw-w64 GCC 12
  }
  if (c.Uom->size() > kUomMax) {
    Warn("Check parnum=%d Attribute \"uom\" is to long. Allowed 1-%d characters. Shorten it.", parnum, kUomMax);
    CutBytes(*c.Uom, kUomMax);
  }
  if (HasControl(*c.Uom)) {
    Error("Check parnum=%d Attribute \"uom\" contains a control character %q. Disable the check!", parnum, *c.Uom);
    c.setActive(false);
    return false;
  }
  // Both ends of the range are allowed: steps of 10 and of 86400 seconds pass. A step outside it
  // disables the check instead of being moved to the nearest limit.
  if (c.Step < kStepMin) {
    Warn("Check parnum=%d step less as %d seconds! Disable the check.", parnum, kStepMin);
    c.setActive(false);
    return false;
  }
  if (c.Step > kStepMax) {
    Warn("Check parnum=%d step more as %d seconds! Disable the check.", parnum, kStepMax);
    c.setActive(false);
    return false;
  }
  if (c.Desc.size() > kDescMax) {
    Warn("Check parnum=%d The description is to long. Shorten it to %d characters.", parnum, kDescMax);
    CutBytes(c.Desc, kDescMax);
  }
  if (!c.Group) {
    c.Group = "NoGroup";
    Warn("Check parnum=%d Element <group> not found! Disable the check.", parnum);
    c.setActive(false);
    return false;
  }
  if (!c.Type) {
    c.Type = "NoType";
    Warn("Check parnum=%d Element <type> not found! Disable the check.", parnum);
    c.setActive(false);
    return false;
  }
  // kLinuxStatistics has only the spellings without the second underscore, so these two must be
  // rewritten before ValidateSysLinux looks the type up. It also lets SubgroupOf return "fs"
  // instead of "fs_space".
  if (*c.Type == "fs_space_used") c.Type = "fs_spaceused";
  if (*c.Type == "fs_inodes_used") c.Type = "fs_inodesused";

  if (!c.Objcode) {
    c.Objcode = objcode;
  } else if (c.Objcode->size() != kObjcodeLength) {
    Warn("Check parnum=%d Length of objcode mismatch. Objcode should contains %d signs. Disable the check.", parnum,
         kObjcodeLength);
    c.setActive(false);
    return false;
  }
  // An inherited objcode, or an own one equal to the server's, was already warned about in
  // Validate.
  if (c.Objcode != objcode && c.Objcode->find(':') != std::string::npos) {
    Warn(
        "Check parnum=%d objcode %q contains \":\", which also separates the fields of a datagram: a recipient "
        "cannot tell where it ends.",
        parnum, *c.Objcode);
  }

  return true;
}

// Sets the kind, which selects the table row for CheckValues and CheckKindSettings, so neither may
// run before this has returned true.
bool Validator::ResolveGroup(Check& c) {
  const int64_t parnum = c.Parnum;
  const std::string& group = *c.Group;
  const KindRow* known = KindNamed(group);
  if (known == nullptr) {
    Error("Check parnum=%d Unknow group=%s. Disable the check.", parnum, group);
    c.setActive(false);
    return false;
  }
  // A row with an empty os is accepted on every system.
  if (!known->os.empty() && known->os != os) {
    Error("Check parnum=%d is not suitable for current OS group=%s. Disable the check.", parnum, group);
    c.setActive(false);
    return false;
  }

  c.kind = known->group;
  return true;
}

// The table row decides what applies: line rules restrict the type and require rules, and a
// default sendback means that the values of a step are reduced.
bool Validator::CheckValues(Check& c) {
  const int64_t parnum = c.Parnum;
  const KindRow& row = RowOf(c.kind);
  if (row.lineRules && *c.Type != "finde_digit" && *c.Type != "finde_string") {
    Error("Check parnum=%d Unknow type=%s Disable the check!", parnum, *c.Type);
    c.setActive(false);
    return false;
  }
  // Kinds without line rules get kCountLines too, whatever their type.
  c.reading = *c.Type == "finde_digit" ? Reading::kReadNumbers : Reading::kCountLines;
  if (c.Calc && !CheckCalc(*c.Calc, parnum)) {
    c.setActive(false);
    return false;
  }
  // Statistics and the agent's own values are one number a step: nothing to
  // reduce.
  if (!row.defaultSendback.empty()) {
    // The row's default takes the same path through ReductionNamed as a configured value, so it
    // has to be a name known there.
    if (!c.Sendback) c.Sendback = std::string(row.defaultSendback);
    auto reduction = ReductionNamed(*c.Sendback);
    if (!reduction) {
      Error("Check parnum=%d Invalid element <sendback>. Disable the check!", parnum);
      c.setActive(false);
      return false;
    }
    c.reduction = *reduction;
  }
  if (!row.lineRules) {
    // Replaces a configured default as well: without line rules the value is "-" in all cases.
    c.DefaultValue.emplace("-");
  } else {
    if (c.DefaultValue) {
      if (*c.DefaultValue != "-" && !common::IsParval(*c.DefaultValue)) {
        Error("Check parnum=%d Invalid element <default>. Disable the check!", parnum);
        c.setActive(false);
        return false;
      }
    } else {
      c.DefaultValue = *c.Type == "finde_string" ? "0" : "-";
    }
    if (!CheckRules(c.Rules, parnum)) {
      c.setActive(false);
      return false;
    }
  }

  return true;
}

// The row holds a pointer to a member function of Validator, which must not be null. It is called
// only after CheckValues has returned true, with the check still active.
void Validator::CheckKindSettings(Check& c) { (this->*RowOf(c.kind).validate)(c); }

void Validator::ValidateAgent(Check& c) {
  auto type = AgentTypeNamed(*c.Type);
  if (!type) {
    Error("Check parnum=%d has invalid type=%s Disable the check.", c.Parnum, *c.Type);
    c.setActive(false);
    return;
  }
  c.agentType = *type;
}

void Validator::ValidateLogFile(Check& c) {
  if (IsEmptyOrAbsent(c.Path)) {
    Error("Check parnum=%d Element <path> not found. Disable the check!", c.Parnum);
    c.setActive(false);
  }
}

// ValidateLogFile returns nothing, so IsActive tells whether the path was there; without that test
// an absent Path would be dereferenced below. If no channelExists function is set, the existence
// of the log is not tested.
void Validator::ValidateEventLog(Check& c) {
  ValidateLogFile(c);
  if (!c.IsActive() || !channelExists) return;
  if (auto exists = channelExists(*c.Path); !exists) {
    Error("Check parnum=%d Event log \"%s\" not available. %s Disable the check!", c.Parnum, common::Excerpt(*c.Path),
          exists.error());
    c.setActive(false);
  }
}

// Splits an operation into its sign and number. " * 0,5" becomes "*0,5", then Operand '*' and
// Value 0.5. `calc` is written only after all tests have passed.
bool Validator::CheckCalc(Calc& calc, int64_t parnum) {
  std::string op;
  for (char ch : calc.Operation) {
    if (ch != ' ') op.push_back(ch);
  }
  if (op.empty()) {
    Error("Check parnum=%d in element <calc> not found attribute \"operation\". Disable the check!", parnum);
    return false;
  }
  if (op.size() < 2) {
    Error("Check parnum=%d in element <calc> attribute \"operation\" is invalid. Disable the check!", parnum);
    return false;
  }
  char operand = op[0];
  if (operand != '+' && operand != '-' && operand != '*' && operand != '/') {
    Error("Check parnum=%d in element <calc> attribute \"operation\" is invalid. Bad operand \"%c\" Disable the check!",
          parnum, operand);
    return false;
  }
  std::string number = op.substr(1);
  std::replace(number.begin(), number.end(), ',', '.');
  auto value = common::ParseFloat(number);
  if (!value) {
    Error(
        "Check parnum=%d in element <calc> attribute \"operation\" is invalid. The value \"%s\" is not numeric. "
        "Disable the check!",
        parnum, number);
    return false;
  }
  // Refused for all four signs, so a division by Value cannot be one by zero.
  if (*value == 0) {
    Error("Check parnum=%d in element <calc> operation with 0 make no sense. Disable the check.", parnum);
    return false;
  }
  // Keeps the text without its spaces but with the comma, since only the copy in `number` had it
  // replaced.
  calc.Operation = op;
  calc.Operand = operand;
  calc.Value = *value;
  return true;
}

// Accepts a rule with either a regexp or a delimiter, not both and not neither. The first bad rule
// ends the loop and the caller disables the check, though rules before it already have their
// patterns.
bool Validator::CheckRules(std::vector<Rule>& rules, int64_t parnum) {
  if (rules.empty()) {
    Error("Check parnum=%d The element <rule> not found. Disable the check!", parnum);
    return false;
  }
  for (Rule& rule : rules) {
    if (rule.Regexp && !rule.Delimiter) {
      RE2::Options options;
      // RE2 logs a bad expression by default; here its error text goes into the message below
      // instead.
      options.set_log_errors(false);
      auto pattern = std::make_shared<RE2>(*rule.Regexp, options);
      if (!pattern->ok()) {
        Error("Check parnum=%d Invalid element <regexp>. Failed create search pattern. %s", parnum, pattern->error());
        return false;
      }
      if (pattern->NumberOfCapturingGroups() < 1) {
        Error("Check parnum=%d Invalid element <regexp>. Round brackets not found in \"%s\" Disable the check!", parnum,
              common::Excerpt(*rule.Regexp));
        return false;
      }
      rule.pattern = std::move(pattern);
      // RequiredLiteral assumes default matching options. An option above that changed what
      // matches, such as ignoring case, would make lines be skipped wrongly. "ERROR (\d+)" gives
      // "ERROR " with its space, the longest run outside the digits.
      rule.required = RequiredLiteral(*rule.Regexp);
      rule.requiredRare = common::RarestByteIndex(rule.required);
      // "(ERROR)" is literal only. "(E)" is a literal group too, but a required run needs 2 bytes,
      // so `required` is empty and the rule keeps using the expression.
      rule.literalOnly = !rule.required.empty() && IsLiteralGroup(*rule.Regexp);
      rule.isRegexp = true;
    } else if (rule.Delimiter && !rule.Regexp) {
      if (common::RuneCount(*rule.Delimiter) != 1) {
        Error("Check parnum=%d Invalid rule. The element <delimiter> should contains only one sign. Disable the check!",
              parnum);
        return false;
      }
      if (rule.Column < 0) {
        Error("Check parnum=%d Invalid rule. The element <column> should be >= 0! Disable the check!", parnum);
        return false;
      }
      rule.isRegexp = false;
    } else {
      Error("Check parnum=%d Invalid element <rule>. Disable the check!", parnum);
      return false;
    }
  }
  return true;
}

// A blank command disables the check, but a timeout outside the range is only replaced: 0 or 1
// becomes 10, while 2 and 86400 stay.
void Validator::ValidateCommand(Check& c) {
  if (!c.Execute || common::TrimSpace(*c.Execute).empty()) {
    Error("Check parnum=%d Element <execute> not found. Disable the check!", c.Parnum);
    c.setActive(false);
    return;
  }
  if (c.Timeout < kTimeoutMin || c.Timeout > kTimeoutMax) {
    Warn("Check parnum=%d Element <timeout> should be in range 2-86400. Set default 10 sec.", c.Parnum);
    c.Timeout = kTimeoutDefault;
  }
}

void Validator::ValidateSysWindows(Check& c) {
  const std::string& type = *c.Type;
  // In a counter path "(*)" stands for all instances, which gives no single value for the check.
  if (type.find("(*)") != std::string::npos) {
    Error("Check parnum=%d Element <type> contains \"(*)\". Disable the check!", c.Parnum);
    c.setActive(false);
    return;
  }
  // Without a counterExists function the name is accepted untested.
  if (!counterExists) return;
  if (auto exists = counterExists(type); !exists) {
    Error("Check parnum=%d Element <type> contains unknown performance counter \"%s\". %s Disable the check!", c.Parnum,
          type, exists.error());
    c.setActive(false);
  }
}

void Validator::ValidateSysLinux(Check& c) {
  const std::string& type = *c.Type;
  // Goes first so that FamilyOf sees only types from the list.
  if (!IsLinuxStatistic(type)) {
    Error("Check parnum=%d has invalid type=%s Disable the check.", c.Parnum, type);
    c.setActive(false);
    return;
  }
  c.family = FamilyOf(type);
  // File system and block device statistics need a path and network ones an interface name; the
  // remaining types need neither.
  if ((c.family == StatFamily::kFs || c.family == StatFamily::kBdev) && IsEmptyOrAbsent(c.Path)) {
    Error("Check parnum=%d Element <path> not found. Disable the check!", c.Parnum);
    c.setActive(false);
  } else if (c.family == StatFamily::kNet) {
    if (IsEmptyOrAbsent(c.Ifname)) {
      Error("Check parnum=%d Element <if> not found. Disable the check.", c.Parnum);
      c.setActive(false);
    } else if (interfaceExists) {
      if (auto exists = interfaceExists(*c.Ifname); !exists) {
        Error("Check parnum=%d %s Disable the check.", c.Parnum, exists.error());
        c.setActive(false);
      }
    }
  }
}

}  // namespace vostrel::config
