// Validation of a loaded configuration: normalises the recipient, fills in
// defaults, compiles rules and arithmetic, and takes every check that cannot
// run out of service. Each finding is one message-log line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "config/model.h"

namespace vostrel::config {

// Tests that something named in the configuration exists on this host; an
// error says why not.
using ExistenceTest = std::function<common::Status(std::string_view)>;

inline constexpr int64_t kMaxChecks = 1024;
// The object code's length the recipient expects.
inline constexpr size_t kObjcodeLength = 15;

class Validator {
 public:
  explicit Validator(common::MessageSink& messages) : messages_(messages) {}

  // Validates and completes the agent in place. Returns an error only for a
  // fault that forbids running; every other finding is logged.
  common::Status Validate(Agent& agent);

  // Absent tests are skipped: what they would test is taken as present.
  ExistenceTest counterExists;
  ExistenceTest interfaceExists;
  ExistenceTest channelExists;
  // The system the groups are tested against; empty: the one built for.
  std::string os;

  // What each kind's checks need (a command, a path, a counter...), for the
  // kind table; a check that cannot run is disabled.
  void ValidateAgent(Check& check);
  void ValidateCommand(Check& check);
  void ValidateLogFile(Check& check);
  void ValidateEventLog(Check& check);
  void ValidateSysWindows(Check& check);
  void ValidateSysLinux(Check& check);

 private:
  template <class... Args>
  void Info(std::string_view format, const Args&... args) {
    messages_.Report(common::Severity::kInfo, "ConfigProcessor", common::Format(format, args...));
  }
  template <class... Args>
  void Warn(std::string_view format, const Args&... args) {
    ++warnings_;
    messages_.Report(common::Severity::kWarn, "ConfigProcessor", common::Format(format, args...) + WhereChecked());
  }
  template <class... Args>
  void Error(std::string_view format, const Args&... args) {
    messages_.Report(common::Severity::kError, "ConfigProcessor", common::Format(format, args...) + WhereChecked());
  }
  // " (<file> line <n>)" of the check being validated, so that a finding
  // leads to its element; empty outside a check.
  std::string WhereChecked() const;

  void CheckAuth(Server& server, bool isHTTP);
  // The spool's needs: an HTTP sender, the time fields and a state
  // directory; a batch only for POST with a spool.
  void CheckSpool(Common& common);
  // Validates and completes one check; an error only for a fault that
  // forbids running. Each step below returns false when it disabled the
  // check (or found it inactive), and the steps after it are skipped.
  common::Status ValidateCheck(Check& check, const std::string& objcode);
  // parnum, active, parname.
  bool CheckNames(Check& check);
  // uom, step, desc, group and type present, objcode.
  bool CheckSettings(Check& check, const std::string& objcode);
  // A known group for this system: the check's kind.
  bool ResolveGroup(Check& check);
  // Type family, calc, sendback, default and rules.
  bool CheckValues(Check& check);
  // What the check's group needs (a command, a path, a counter...).
  void CheckKindSettings(Check& check);
  bool CheckCalc(Calc& calc, int64_t parnum);
  bool CheckRules(std::vector<Rule>& rules, int64_t parnum);

  common::MessageSink& messages_;
  const Check* checking_ = nullptr;  // the check whose findings are reported
  std::unordered_set<std::string> seen_;
  int64_t warnings_ = 0;
};

// The statistic names that "syslinux" checks may measure.
bool IsLinuxStatistic(std::string_view type);

}  // namespace vostrel::config
