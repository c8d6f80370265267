// Running multi-checks. The kinds whose steps never wait on anything
// outside the agent (log files, machine statistics) share a small pool of
// threads that one timer feeds in the order the steps fall due; the others
// (commands, df) keep a thread each. A thousand quiet log files then cost
// three threads instead of a thousand stacks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "check/base.h"
#include "common/clock.h"
#include "config/model.h"
#include "sender/result.h"

namespace vostrel::check {

// One running multi-check. Destroying it stops it and waits for its step
// in progress; it never measures again.
class Job {
 public:
  virtual ~Job() = default;
  // Asks it to stop without waiting, so that many can stop side by side.
  virtual void requestStop() = 0;
};

class Scheduler {
 public:
  explicit Scheduler(common::Clock& clock = common::SystemClock(), size_t poolThreads = 2);
  // Every job must have been destroyed before.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Announces the multi-check and measures it from now on, on the pool or
  // on a thread of its own. The multi-check, logger and queue must outlive
  // the job. Throws std::system_error when a thread cannot be created.
  std::unique_ptr<Job> Start(config::MultiCheck& multiCheck, config::Logger& logger, sender::ResultSink& queue,
                             Schedule schedule = {});

  // Threads of the pool, the timer's included; none before the first
  // multi-check that uses it.
  size_t poolThreads() const;

 private:
  struct Entry;
  class PooledJob;

  void startPool();
  void timerLoop(std::stop_token stop);
  void workerLoop(std::stop_token stop);
  // With mu_ held.
  void queueAt(Entry* e, common::SteadyTime due);
  void remove(Entry* e);

  common::Clock& clock_;
  const size_t poolSize_;
  mutable std::mutex mu_;
  std::condition_variable_any work_;   // an entry is ready
  std::condition_variable_any timer_;  // the first timer was added
  std::condition_variable idle_;       // a step ended
  // Min-heap on the time each waiting entry is due.
  std::vector<std::pair<common::SteadyTime, Entry*>> timers_;
  std::deque<Entry*> ready_;
  // Ends the timer's wait when an earlier step was queued.
  std::stop_source wake_;
  std::vector<std::jthread> threads_;
};

}  // namespace vostrel::check
