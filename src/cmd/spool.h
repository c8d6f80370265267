// The spool of an agent whose HTTP sender keeps what it cannot deliver:
// "<statedir>/spool", opened once at the start under the state directory's
// lock, and kept across reloads.
#pragma once

#include <memory>

#include "check/positions.h"
#include "config/model.h"
#include "logger/logger.h"
#include "sender/spool.h"
#include "sender/spool_delivery.h"

namespace vostrel::cmd {

// Null when `common` asks for none or it cannot be used (said in the
// message log): values that fail are then lost and counted. `positions` is
// the open state directory; without it there is no spool either.
std::shared_ptr<sender::Spool> OpenSpool(const config::Common& common, const check::PositionStore* positions,
                                         logger::Logger& log);

// How the delivery through the spool is paced, from `common`.
sender::SpoolPolicy SpoolPolicyOf(const config::Common& common);

}  // namespace vostrel::cmd
