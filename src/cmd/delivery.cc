/*
 * Builds the delivery side of an agent from its configuration. NewQueue settles the spool options,
 * has NewSender make the single sender, and hands both to a new queue. In NewSender the HTTP kinds
 * return from inside the switch, while UDP leaves it and is built after it.
 */
#include "cmd/delivery.h"

#include "cmd/spool.h"

#include <vector>

#include "common/format.h"
#include "sender/http.h"
#include "sender/udp.h"

namespace vostrel::cmd {

std::shared_ptr<sender::Sender> NewSender(const config::Agent& agent, common::MessageSink& log, common::Clock& clock,
                                          const std::string& caFile) {
  // The configuration must already hold a server when this is called.
  const config::Server& server = *agent.Server;
  switch (agent.Common.senderKind) {
    case config::SenderKind::kHttpGet:
    case config::SenderKind::kHttpPost: {
      sender::HTTPConfig cfg;
      cfg.method = agent.Common.senderKind == config::SenderKind::kHttpGet ? sender::HTTPMethod::kGet
                                                                           : sender::HTTPMethod::kPost;
      cfg.host = server.Host;
      cfg.port = server.Port;
      if (server.HasAuth()) {
        // With authentication on, a user or password that is absent becomes an empty string, not
        // an error.
        cfg.user = server.AuthUser.value_or("");
        cfg.password = server.AuthPwd.value_or("");
      }
      cfg.caFile = caFile;
      cfg.sendTime = agent.Common.SendTime;
      log.Message(common::Format("INFO Main Sender %s to https://%s:%d", sender::MethodString(cfg.method), server.Host,
                                 server.Port));
      return std::make_shared<sender::HTTP>(std::move(cfg), log, clock);
    }
    case config::SenderKind::kUdp: break;
  }
  log.Message(common::Format("INFO Main Sender UDP to %s:%d", server.Host, server.Port));
  return std::make_shared<sender::UDP>(server.Host, server.Port, log, clock);
}

std::unique_ptr<sender::Queue> NewQueue(const config::Agent& agent, logger::Logger& log, common::Clock& clock,
                                        const std::string& caFile, common::AgentHealth* health,
                                        std::shared_ptr<sender::Spool> spool,
                                        std::optional<std::chrono::seconds> replayDelay) {
  sender::QueueOptions queueOptions;
  queueOptions.health = health;
  // For UDP, or with the spool switched off, the given spool is not passed on and the spool
  // options keep their defaults.
  if (agent.Common.Spool && agent.Common.IsHTTP()) {
    queueOptions.spool = std::move(spool);
    queueOptions.spoolPolicy = SpoolPolicyOf(agent.Common);
    // Has to follow the assignment of the policy, which would overwrite the delay. Without a
    // replayDelay the configured policy stands.
    if (replayDelay) queueOptions.spoolPolicy.replayDelay = *replayDelay;
  }
  return std::make_unique<sender::Queue>(log, sender::kDefaultQueueSize,
                                         std::vector{NewSender(agent, log, clock, caFile)}, clock, queueOptions);
}

}  // namespace vostrel::cmd
