// The "-test" option: every active check measures once, side by side, and
// shows its value as the data log would; nothing is sent. For trying a
// configuration before it is deployed.
#pragma once

#include <stop_token>

#include "check/positions.h"
#include "cmd/preflight.h"
#include "common/os/clock.h"
#include "config/model.h"
#include "logger/logger.h"

namespace vostrel::cmd {

// Runs the multi-checks of the validated `agent` once: each check first
// shows the settings it runs with and warnings about settings a run takes
// silently (file system paths tested by `mountPoint`); the first step comes
// after one second (statistics that compare two samples take them that far
// apart), commands keep their time limits, log-file checks show the file
// they would follow and its size, and go on from `positions` where it holds
// a saved position (a trial saves none). Returns 0 when every active check
// gave a value without a warning or a problem, and the configuration had
// no warning and no check that validation disabled; 2 otherwise, with a
// line that counts them and names each disabled check.
struct TestSettings {
  // Saved positions to go on from; none when null.
  check::PositionStore* positions = nullptr;
  MountPointTest mountPoint;
  // Warnings of loading and validating the configuration, written above.
  int64_t configurationWarnings = 0;
};

int RunTest(std::stop_token stop, config::Agent& agent, logger::Logger& log, common::Clock& clock,
            const TestSettings& settings = {});

}  // namespace vostrel::cmd
