// The agent's logs together with the lock that keeps a second agent off
// their directory.
#pragma once

#include <memory>

#include "cmd/switches.h"
#include "common/error.h"
#include "config/model.h"
#include "logger/dir_lock.h"
#include "logger/logger.h"

namespace vostrel::cmd {

struct Logs {
  std::unique_ptr<logger::Logger> log;
  logger::DirLock lock;
};

// Opens the logs that `common` names. In daemon mode the directory is made
// ready and locked; in console mode it is locked only when it exists, so
// that a trial in the foreground does not run beside the service, and a lock
// file that cannot be opened there is no obstacle. With `lock` false no lock
// is taken. Once locked, current logs of an earlier day are archived first.
common::Result<Logs> OpenLogs(const config::Common& common, bool daemon, common::Clock& clock, bool lock = true);

// Makes `next` the agent's logs: the workers write to them from now on
// (through `logSwitch`) and the former message log is closed. In the same
// directory (opened without a lock: it is held already) the lock goes over
// to `next`; in another, the former directory's lock is let go.
void SwitchLogs(Logs& current, Logs next, bool sameDirectory, LogSwitch& logSwitch);

}  // namespace vostrel::cmd
