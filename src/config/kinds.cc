/*
 * Turns words of the configuration into the enums of kinds.h. Each lookup walks a small constant
 * table and takes the first row whose text is equal byte for byte, so "udp" is not "UDP". An
 * unknown word gives no value, except from FamilyOf, which answers kUnknown.
 */
#include "config/kinds.h"

#include <array>
#include <utility>

namespace vostrel::config {
namespace {

// The size must equal the number of rows: a larger one would add rows with an empty name, and an
// empty text would then be read as kDropped.
constexpr std::array<std::pair<std::string_view, AgentType>, 12> kAgentTypeNames = {{
    {"agent_dropped", AgentType::kDropped},
    {"agent_sendfailed", AgentType::kSendFailed},
    {"agent_queued", AgentType::kQueued},
    {"agent_lastsent", AgentType::kLastSent},
    {"agent_novalue", AgentType::kNoValue},
    {"agent_failing", AgentType::kFailing},
    {"agent_skippedlines", AgentType::kSkippedLines},
    {"agent_killed", AgentType::kKilled},
    {"agent_rss", AgentType::kRss},
    {"agent_cpu", AgentType::kCpu},
    {"agent_spooled", AgentType::kSpooled},
    {"agent_spooldropped", AgentType::kSpoolDropped},
}};

constexpr std::array<std::pair<std::string_view, StatFamily>, 5> kFamilyNames = {{
    {"fs", StatFamily::kFs},
    {"mem", StatFamily::kMem},
    {"cpu", StatFamily::kCpu},
    {"net", StatFamily::kNet},
    {"bdev", StatFamily::kBdev},
}};

constexpr std::array<std::pair<std::string_view, SenderKind>, 3> kSenderNames = {{
    {"UDP", SenderKind::kUdp},
    {"HTTP-GET", SenderKind::kHttpGet},
    {"HTTP-POST", SenderKind::kHttpPost},
}};

constexpr std::array<std::pair<std::string_view, Reduction>, 6> kReductionNames = {{
    {"avg", Reduction::kAvg},
    {"sum", Reduction::kSum},
    {"min", Reduction::kMin},
    {"max", Reduction::kMax},
    {"last", Reduction::kLast},
    {"first", Reduction::kFirst},
}};

}  // namespace

std::optional<AgentType> AgentTypeNamed(std::string_view name) {
  for (const auto& [text, type] : kAgentTypeNames) {
    if (text == name) return type;
  }
  return std::nullopt;
}

StatFamily FamilyOf(std::string_view type) {
  // The last underscore cuts, so "cpu_user" gives "cpu", while "net_rx_bytes" gives "net_rx",
  // which no row names.
  size_t cut = type.rfind('_');
  // "uptime" has no underscore and "_user" has nothing before it; neither names a family.
  if (cut == std::string_view::npos || cut == 0) return StatFamily::kUnknown;
  for (const auto& [text, family] : kFamilyNames) {
    if (text == type.substr(0, cut)) return family;
  }
  return StatFamily::kUnknown;
}

std::optional<SenderKind> SenderNamed(std::string_view name) {
  for (const auto& [text, kind] : kSenderNames) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

std::optional<Reduction> ReductionNamed(std::string_view name) {
  for (const auto& [text, reduction] : kReductionNames) {
    if (text == name) return reduction;
  }
  return std::nullopt;
}

}  // namespace vostrel::config
