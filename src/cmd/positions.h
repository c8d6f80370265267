// The state directory, where log-file and event-log checks keep their
// reading positions across restarts.
#pragma once

#include <memory>
#include <thread>

#include "check/positions.h"
#include "common/os/clock.h"
#include "config/model.h"
#include "logger/logger.h"

namespace vostrel::cmd {

// The store in the directory that `common` names (created rwx------ when
// missing), or null when none is set or it cannot be used, which is said in
// the message log: the checks then start at the end of their files. A
// running agent holds the directory's lock, so two agents never write one
// directory. A trial (`trial`) reads positions but never writes them,
// creates nothing and takes no lock.
std::unique_ptr<check::PositionStore> OpenPositions(const config::Common& common, bool trial, logger::Logger& log);

// Writes the store's positions while the agent runs, and once more when it
// goes (after the checks stopped); a failed write is said once, and so is
// the first write after failures.
class PositionWriter {
 public:
  PositionWriter(check::PositionStore* store, common::MessageSink& log, common::Clock& clock);
  ~PositionWriter();
  PositionWriter(const PositionWriter&) = delete;
  PositionWriter& operator=(const PositionWriter&) = delete;

 private:
  void Report(const common::Status& done);

  check::PositionStore* store_;
  common::MessageSink& log_;
  bool failing_ = false;
  std::jthread thread_;
};

}  // namespace vostrel::cmd
