// The lines of the message log that an administrator looks for in the
// system's own log (on Windows the Application event log): the start, the
// stop, a reload and every error, so that a service that refused its
// configuration says why where Windows administrators look first. The
// message log keeps every line as before; this is a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/message_sink.h"
#include "common/os/clock.h"

namespace vostrel::cmd {

// Where the copies go: one entry per line, of the line's severity.
class SystemLogWriter {
 public:
  virtual ~SystemLogWriter() = default;
  virtual void Write(common::Severity severity, std::string_view line) = 0;
};

// The system's log for source "Vostrel"; none where the agent writes none
// (Linux: the journal takes the service's output).
std::unique_ptr<SystemLogWriter> OpenSystemLog();

// Picks the lines worth copying. At most kPerMinute errors a minute are
// copied (a fault that every check meets every step must not flood the
// event log); the next copied error says how many were left out.
class SystemLogCopy final : public common::MessageSink {
 public:
  static constexpr int kPerMinute = 20;
  SystemLogCopy(SystemLogWriter& writer, common::Clock& clock) : writer_(writer), clock_(clock) {}
  void Message(std::string_view text) override;

 private:
  SystemLogWriter& writer_;
  common::Clock& clock_;
  std::mutex mu_;
  common::SteadyTime windowStart_{};
  int inWindow_ = 0;
  int64_t leftOut_ = 0;
};

}  // namespace vostrel::cmd
