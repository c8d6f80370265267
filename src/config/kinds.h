// The kinds a check's settings name, resolved once by validation: which
// group measures it, which family of statistics a Linux system check reads,
// whether it counts lines or reads numbers, and how a step's numbers are
// reduced. The texts as written stay in the records for messages and -list.
#pragma once

#include <optional>
#include <string_view>

namespace vostrel::config {

enum class CheckGroup { kUnknown, kAgent, kCommand, kLogFile, kEventLog, kSysWindows, kSysLinux };

// What an "agent" check reports about the agent itself.
enum class AgentType {
  kDropped,
  kSendFailed,
  kQueued,
  kLastSent,
  kNoValue,
  kFailing,
  kSkippedLines,
  kKilled,
  kRss,
  kCpu,
  kSpooled,
  kSpoolDropped
};

// The statistics a "syslinux" check reads, named by the prefix of its type
// ("cpu_user": cpu).
enum class StatFamily { kNone, kFs, kMem, kCpu, kNet, kBdev, kUnknown };

// "finde_string" counts the lines its rules find; "finde_digit" reads the
// numbers they find.
enum class Reading { kCountLines, kReadNumbers };

// How values leave the agent: a datagram each, or an HTTPS request each
// with a query or a JSON body.
enum class SenderKind { kUdp, kHttpGet, kHttpPost };

// The sendback of numbers read in one step.
enum class Reduction { kLast, kFirst, kAvg, kSum, kMin, kMax };

// The family of a statistic type, from the text before its last "_"
// (kUnknown when it has none or it names no family).
StatFamily FamilyOf(std::string_view type);
// The sender of that name ("UDP", "HTTP-GET", "HTTP-POST", exact case);
// none for an unknown name.
std::optional<SenderKind> SenderNamed(std::string_view name);
// The agent type of that name ("agent_dropped", exact case); none for an
// unknown name.
std::optional<AgentType> AgentTypeNamed(std::string_view name);
// The reduction of that sendback name; none for an unknown name.
std::optional<Reduction> ReductionNamed(std::string_view name);

}  // namespace vostrel::config
