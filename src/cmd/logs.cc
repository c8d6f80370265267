/*
 * Opens the message log with its directory lock, and swaps both when the agent changes to new
 * logs.
 */
#include "cmd/logs.h"

#include <cerrno>

#include "common/product.h"

namespace vostrel::cmd {

common::Result<Logs> OpenLogs(const config::Common& common, bool daemon, common::Clock& clock, bool lock) {
  Logs logs;
  auto opened = logger::Logger::New(common.LogDir, daemon, common.KeepDays, clock);
  if (!opened) return std::unexpected(opened.error());
  logs.log = std::move(*opened);
  if (!lock) return logs;
  std::string dir = common::LogDirOrDefault(logs.log->dir());
  if (!daemon) {
    auto st = common::StatPath(dir);
    if (!st || !st->directory) return logs;
  }
  auto taken = logger::DirLock::Take(dir);
  if (!taken) {
    // In console mode only EBUSY, a lock already held, stops the start. After other errors the
    // agent runs without a lock, and earlier days are not archived.
    if (daemon || taken.error().Errno() == EBUSY) return std::unexpected(taken.error());
    return logs;
  }
  logs.lock = std::move(*taken);
  logs.log->ArchiveEarlierDays();
  return logs;
}

void SwitchLogs(Logs& current, Logs next, bool sameDirectory, LogSwitch& logSwitch) {
  // Redirected before the old log is closed, so that writers through the switch do not meet a
  // closed one.
  logSwitch.Set(*next.log);
  current.log->Close();
  // Moved out first, because the assignment below replaces current's lock.
  if (sameDirectory) next.lock = std::move(current.lock);
  current = std::move(next);
}

}  // namespace vostrel::cmd
