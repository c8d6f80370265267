// Running multi-checks. The kinds whose steps never wait on anything
// outside the agent (log files, machine statistics) share a small pool of
// threads that take the steps in the order they fall due (one of the idle
// ones keeps time); the others (commands, df) keep a thread each. A
// thousand quiet log files then cost two threads instead of a thousand
// stacks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "check/worker.h"
#include "common/os/clock.h"
#include "common/result_sink.h"
#include "config/model.h"

namespace vostrel::check {

// One running multi-check. Destroying it stops it and waits for its step
// in progress; it never measures again.
class Job {
 public:
  virtual ~Job() = default;
  // Asks it to stop without waiting, so that many can stop side by side.
  virtual void RequestStop() = 0;
};

class Scheduler {
 public:
  explicit Scheduler(common::Clock& clock, size_t poolThreads = 2, Services services = {});
  // Every job must have been destroyed before.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Announces the multi-check and measures it from now on, on the pool or
  // on a thread of its own. The multi-check, logger and queue must outlive
  // the job. Throws std::system_error when a thread cannot be created. A
  // log-file multi-check keeps its place in `followed` when given, and goes
  // on from where that stands. `ended`, when given, is called once when the
  // job measures no more because its steps ran out or its kind gave up
  // (not when it is stopped), on the thread that ran its last step.
  std::unique_ptr<Job> Start(config::MultiCheck& multiCheck, common::MessageSink& logger, common::ResultSink& queue,
                             Schedule schedule = {}, std::shared_ptr<FollowedFile> followed = nullptr,
                             std::function<void()> ended = {});

  // Threads of the pool; none before the first multi-check that uses it.
  size_t poolThreads() const;

 private:
  struct Entry;
  class PooledJob;

  void StartPool();
  void PoolLoop(std::stop_token stop);
  // With mu_ held by `lock`, which the step itself runs without.
  void RunStep(std::unique_lock<std::mutex>& lock, Entry* e);
  // With mu_ held: moves the entries whose time has come to the ready ones.
  void TakeDueTimers();
  // With mu_ held.
  void QueueAt(Entry* e, common::SteadyTime due);
  void Remove(Entry* e);

  common::Clock& clock_;
  const size_t poolSize_;
  const Services services_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;  // work is ready, or time needs a keeper
  std::condition_variable idle_;         // a step ended
  // Min-heap on the time each waiting entry is due.
  std::vector<std::pair<common::SteadyTime, Entry*>> timers_;
  std::deque<Entry*> ready_;
  bool keeping_ = false;  // a pool thread waits for the first step's time
  // Ends the time keeper's wait when an earlier step was queued.
  std::stop_source wake_;
  std::vector<std::jthread> threads_;
};

}  // namespace vostrel::check
