// Settings of a run that neither the command line nor the configuration can
// reach: what the service wrapper, the entry and tests hand in.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/message_sink.h"

namespace vostrel::cmd {

class ReloadRequests;

struct RunOptions {
  // Trusted authorities of the HTTPS senders instead of the system's, for
  // tests that run their own authority.
  std::string httpsCAFile;
  // The longest random wait before a spool's backlog drains, instead of
  // half a minute, for tests on the real clock.
  std::optional<std::chrono::seconds> replayDelay;
  // Where reload requests come from; none when null.
  ReloadRequests* reloads = nullptr;
  // Told "READY=1" once every check has started, "STOPPING=1" at the stop;
  // a failure is said once in the message log.
  std::function<common::Status(std::string_view)> notify;
  // Called once every check has started, with the message log (the Windows
  // service mends its own settings there).
  std::function<void(common::MessageSink&)> started;
  // Receives every message line, also those said before the message log is
  // open (the service copies some to the system's log); none when null.
  common::MessageSink* systemLog = nullptr;
};

}  // namespace vostrel::cmd
