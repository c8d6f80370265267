/*
 * Opens the spool below the state directory and reports what an earlier run left in it. The steps
 * go from the setting to the directory, its handle, the limits and the spool; the first that fails
 * logs one warning and yields null. What recovery finds is only logged and does not keep the spool
 * from being used. The pacing of the delivery is derived separately from the same settings.
 */
#include "cmd/spool.h"

#include "common/format.h"
#include "common/os/directory.h"
#include "common/os/file.h"

namespace vostrel::cmd {

std::shared_ptr<sender::Spool> OpenSpool(const config::Common& common, const check::PositionStore* positions,
                                         logger::Logger& log) {
  if (!common.Spool) return nullptr;
  // Returns a bare nullptr, which each caller's return statement turns into an empty shared_ptr.
  auto refuse = [&](const common::Error& why) {
    log.Message(
        common::Format("WARN Main Spool not used: %s. Results that cannot be delivered are lost, and counted.", why));
    return nullptr;
  };
  // Must come before the path is built, which reads the directory from `positions`.
  if (positions == nullptr) return refuse(common::Error("the state directory cannot be used"));
  const std::string dir = common::JoinPath(positions->directory(), "spool");
  if (auto made = common::MakeDirectories(dir, 0700); !made) return refuse(made.error());
  // Whoever could write it could have the agent send forged values with
  // its credentials: kept as the positions are.
  auto opened = common::Directory::Open(dir, "spool directory");
  if (!opened) return refuse(opened.error());
  sender::SpoolLimits limits;
  // MiB to bytes: a setting of 64 gives 64 * 1048576 = 67108864.
  limits.maxBytes = common.SpoolSizeMiB << 20;
  limits.maxAge = std::chrono::hours(common.SpoolAgeHours);
  auto spool = sender::Spool::Open(std::move(*opened), limits);
  if (!spool) return refuse(spool.error());
  const sender::SpoolRecovery& found = (*spool)->recovery();
  if (found.damaged > 0) {
    log.Message(common::Format("WARN Main Spool %s held %d damaged results; they are dropped.", dir, found.damaged));
  }
  for (const std::string& name : found.setAside) {
    log.Message(common::Format("WARN Main Spool %s: %s is not a spool file of this agent; set aside.", dir, name));
  }
  if (found.positionUnreadable) {
    log.Message(common::Format(
        "WARN Main Spool %s: the delivered position cannot be read; every kept result is sent again.", dir));
  }
  log.Message(common::Format("INFO Main Results that cannot be delivered are kept in %s (%d kept from before).", dir,
                             (*spool)->waiting()));
  return std::shared_ptr<sender::Spool>(std::move(*spool));
}

sender::SpoolPolicy SpoolPolicyOf(const config::Common& common) {
  sender::SpoolPolicy policy;
  policy.replayRate = static_cast<double>(common.ReplayRate);
  policy.batch = static_cast<size_t>(common.Batch);
  return policy;
}

}  // namespace vostrel::cmd
