/*
 * Turns a loaded configuration into one that can run, stopping at the first step that fails and
 * naming that step.
 */
#include "cmd/prepare.h"

#include "cmd/platform_checks.h"
#include "config/multicheck.h"
#include "config/validate.h"
#include "sender/curl_api.h"

namespace vostrel::cmd {

std::expected<void, PrepareError> Prepare(config::Agent& agent, common::MessageSink& log) {
  config::Validator validator(log);
  SetPlatformChecks(validator);
  if (auto valid = validator.Validate(agent); !valid) {
    return std::unexpected(PrepareError{PrepareStep::kValidate, valid.error().Message()});
  }
  config::CreateMultiChecks(agent);
  // Validation has already left its results in the agent here, so a caller can still list the
  // checks after this failure.
  if (agent.MultiChecks.empty()) return std::unexpected(PrepareError{PrepareStep::kGroup, "no active check"});
  // The HTTPS senders need libcurl, which is loaded only now.
  if (agent.Common.IsHTTP()) {
    if (auto curl = sender::LoadCurl(); !curl) {
      return std::unexpected(PrepareError{PrepareStep::kSender, curl.error().Message()});
    }
  }
  return {};
}

}  // namespace vostrel::cmd
