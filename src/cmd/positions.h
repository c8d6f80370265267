// The state directory, where log-file and event-log checks keep their
// reading positions across restarts.
#pragma once

#include <memory>

#include "check/positions.h"
#include "config/model.h"
#include "logger/logger.h"

namespace vostrel::cmd {

// The store in the directory that `common` names (created when missing),
// or null when none is set or it cannot be used, which is said in the
// message log: the checks then start at the end of their files. A trial
// (`trial`) reads positions but never writes them, and creates nothing.
std::unique_ptr<check::PositionStore> OpenPositions(const config::Common& common, bool trial, logger::Logger& log);

}  // namespace vostrel::cmd
