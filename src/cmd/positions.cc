#include "cmd/positions.h"

#include "common/os/file.h"
#include "common/format.h"
#include "common/os/trust.h"

namespace vostrel::cmd {

std::unique_ptr<check::PositionStore> OpenPositions(const config::Common& common, bool trial, logger::Logger& log) {
  const std::string& dir = common.StateDir;
  if (dir.empty()) return nullptr;
  auto refuse = [&](const common::Error& why) {
    log.Message(common::Sprintf("WARN Main State directory %s not used: %s. Log-file and event-log checks start at "
                                "the end.",
                                dir, why));
    return nullptr;
  };
  if (trial) {
    if (!common::PathExists(dir)) return nullptr;
  } else if (auto made = common::MakeDirectories(dir); !made) {
    return refuse(made.error());
  }
  // A privileged agent takes positions only from where root alone writes:
  // another user's files there could point its reading anywhere in a file.
  if (auto trusted = common::CheckTrusted(dir, "state directory"); !trusted) return refuse(trusted.error());
  if (!trial) {
    if (auto writable = common::CheckWritable(dir); !writable) return refuse(writable.error());
  }
  log.Message(common::Sprintf("INFO Main Reading positions are kept in %s%s", dir,
                              trial ? " (a trial reads them, and writes none)" : ""));
  return std::make_unique<check::PositionStore>(dir, !trial);
}

}  // namespace vostrel::cmd
