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

class Validator {
 public:
  explicit Validator(common::MessageSink& messages) : messages_(messages) {}

  // Validates and completes the agent in place. Returns an error only for a
  // fault that forbids running; every other finding is logged.
  common::Status Validate(Agent& agent);

  // Absent tests are skipped: what they would test is taken as present.
  ExistenceTest CounterExists;
  ExistenceTest InterfaceExists;
  ExistenceTest ChannelExists;
  // The system the groups are tested against; empty: the one built for.
  std::string OS;

 private:
  template <class... Args>
  void info(std::string_view format, const Args&... args) {
    messages_.Message("INFO ConfigProcessor " + common::Sprintf(format, args...));
  }
  template <class... Args>
  void warn(std::string_view format, const Args&... args) {
    messages_.Message("WARN ConfigProcessor " + common::Sprintf(format, args...));
  }
  template <class... Args>
  void error(std::string_view format, const Args&... args) {
    messages_.Message("ERROR ConfigProcessor " + common::Sprintf(format, args...));
  }

  void checkAuth(Server& server, bool isHTTP);
  common::Status checkCheck(Check& check, const std::string& objcode);
  bool checkCalc(Calc& calc, int64_t parnum);
  bool checkRules(std::vector<Rule>& rules, int64_t parnum);
  void checkCommand(Check& check);
  void checkSysWindows(Check& check);
  void checkSysLinux(Check& check);

  common::MessageSink& messages_;
  std::unordered_set<std::string> seen_;
};

// The statistic names that "syslinux" checks may measure.
bool IsLinuxStatistic(std::string_view type);

}  // namespace vostrel::config
