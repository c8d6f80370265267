// The sender that the validated configuration asks for, and the result
// queue in front of it.
#pragma once

#include <memory>
#include <string>

#include "common/health.h"
#include "common/message_sink.h"
#include "common/os/clock.h"
#include "config/model.h"
#include "logger/logger.h"
#include "sender/queue.h"
#include "sender/result.h"

namespace vostrel::cmd {

// The one sender of `agent`; its start line goes to `log`. `caFile`, when
// not empty, replaces the system's trusted authorities of an HTTPS sender.
std::shared_ptr<sender::Sender> NewSender(const config::Agent& agent, common::MessageSink& log, common::Clock& clock,
                                          const std::string& caFile);

// The queue with the one sender of `agent`, writing to `log` and counting
// into `health`; an HTTP sender keeps what it cannot deliver in `spool`
// when the configuration asks for one and it is open. Throws
// std::system_error when its thread cannot start.
std::unique_ptr<sender::Queue> NewQueue(const config::Agent& agent, logger::Logger& log, common::Clock& clock,
                                        const std::string& caFile, common::AgentHealth* health,
                                        std::shared_ptr<sender::Spool> spool = nullptr,
                                        std::optional<std::chrono::seconds> replayDelay = std::nullopt);

}  // namespace vostrel::cmd
