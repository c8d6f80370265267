// Where code reports its messages: one line of text each, with its severity
// and source in front ("WARN MultiCheck-3 ..."). The agent's message log is
// one; tests and -test record the lines.
#pragma once

#include <string>
#include <string_view>

namespace vostrel::common {

enum class Severity { kInfo, kWarn, kError };

// "INFO", "WARN", "ERROR": the first word of a message line.
constexpr std::string_view SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kInfo: return "INFO";
    case Severity::kWarn: return "WARN";
    case Severity::kError: return "ERROR";
  }
  return "INFO";
}

// Every implementation must be safe for concurrent use.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // A whole line, its severity and source already in front.
  virtual void Message(std::string_view text) = 0;
  // A line of `severity` from `source` ("MultiCheck-3"); written as
  // "<SEVERITY> <source> <text>" unless a sink keeps the severity apart.
  virtual void Report(Severity severity, std::string_view source, std::string_view text) {
    std::string_view name = SeverityName(severity);
    std::string line;
    line.reserve(name.size() + source.size() + text.size() + 2);
    line.append(name).append(" ").append(source).append(" ").append(text);
    Message(line);
  }
};

}  // namespace vostrel::common
