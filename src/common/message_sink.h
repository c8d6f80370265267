// Where code reports its messages: one line of text each, with its severity
// and source already in front ("WARN MultiCheck-3 ..."). The agent's message
// log is one; tests record the lines.
#pragma once

#include <string_view>

namespace vostrel::common {

// Every implementation must be safe for concurrent use.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void Message(std::string_view text) = 0;
};

}  // namespace vostrel::common
