// The check workers of a running agent, one job per multi-check. A reload
// hands in the new set; multi-checks that did not change keep their worker,
// and with it their schedule and their place in a followed file.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "check/scheduler.h"
#include "common/os/clock.h"
#include "config/model.h"
#include "sender/result.h"

namespace vostrel::cmd {

class Workers {
 public:
  Workers(common::MessageSink& log, common::ResultSink& sink, common::Clock& clock, check::Services services = {});
  // Stops every worker.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // What Apply did, counted in checks by their parameter numbers.
  struct Change {
    int64_t added = 0;    // not run before
    int64_t changed = 0;  // run before, but differently
    int64_t removed = 0;  // not run any more
    int64_t kept = 0;     // run before with the same settings
  };

  // Runs exactly the multi-checks of `agent` from now on: the workers of
  // multi-checks it no longer has, or has differently, are stopped (all at
  // once, then waited for), then the new ones are started. A new log-file
  // multi-check that reads the same file as a stopped one goes on from
  // that one's place in the file. Fails with
  // "Failed start worker N of M: ..." when a thread cannot be created; the
  // workers already running go on. Once `stop` is requested no further
  // worker is started: the agent is about to stop them all.
  std::expected<Change, std::string> Apply(std::shared_ptr<config::Agent> agent, std::stop_token stop = {});

  // Stops every worker and waits for them.
  void StopAll();

  size_t size() const { return running_.size(); }

  // One message line per running worker, naming the checks it runs, for
  // the head of each new message log: "INFO MultiCheck-5 Running with
  // members=30,31." Its informational messages name only the worker.
  std::vector<std::string> RunningLines() const;

 private:
  struct Worker {
    std::shared_ptr<config::Agent> agent;  // owns the multi-check
    config::MultiCheck* multiCheck = nullptr;
    std::shared_ptr<check::FollowedFile> followed;  // log-file checks only
    std::unique_ptr<check::Job> job;                // stopped before the agent goes
  };

  common::MessageSink& log_;
  common::ResultSink& sink_;
  check::Scheduler scheduler_;  // outlives every job
  std::vector<std::unique_ptr<Worker>> running_;
  int64_t lastIdent_ = 0;
  bool started_ = false;
};

}  // namespace vostrel::cmd
