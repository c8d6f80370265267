#include "check/scheduler.h"

#include <algorithm>
#include <utility>

#include "common/stop_wait.h"

namespace vostrel::check {
namespace {

// Steps due this soon after the one whose time came are taken with it: a
// thousand checks started together then wake the pool a few times a step,
// not a thousand times.
constexpr std::chrono::milliseconds kGather{5};

// Earliest first, for std::push_heap and std::pop_heap.
constexpr auto kLater = [](const auto& a, const auto& worker) { return a.first > worker.first; };

class ThreadJob final : public Job {
 public:
  explicit ThreadJob(std::jthread thread) : thread_(std::move(thread)) {}
  void RequestStop() override { thread_.request_stop(); }

 private:
  std::jthread thread_;  // joined on destruction
};

}  // namespace

struct Scheduler::Entry {
  Entry(config::MultiCheck& m, common::MessageSink& logger, common::ResultSink& queue, common::Clock& clock,
        Schedule schedule, Services services)
      : worker(m, logger, queue, clock, schedule, services) {}

  MultiCheckWorker worker;
  std::unique_ptr<Stepper> stepper;
  std::stop_source stop;
  std::function<void()> ended;  // may be empty
  // The measurement at the start comes before the schedule's first step.
  bool atStart = false;
  // Its step gave the thread back with more to do: it goes on, not anew.
  bool midStep = false;
  bool running = false;   // a pool thread is in its step
  bool finished = false;  // never queued again
};

class Scheduler::PooledJob final : public Job {
 public:
  PooledJob(Scheduler& s, std::unique_ptr<Entry> e) : s_(s), e_(std::move(e)) {}
  ~PooledJob() override { s_.Remove(e_.get()); }
  void RequestStop() override { e_->stop.request_stop(); }

 private:
  Scheduler& s_;
  std::unique_ptr<Entry> e_;
};

Scheduler::Scheduler(common::Clock& clock, size_t poolThreads, Services services)
    : clock_(clock), poolSize_(std::max<size_t>(poolThreads, 1)), services_(services) {}

Scheduler::~Scheduler() {
  for (auto& t : threads_) t.request_stop();
  {
    std::lock_guard lock(mu_);
    wake_.request_stop();
  }
  threads_.clear();
}

size_t Scheduler::poolThreads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

std::unique_ptr<Job> Scheduler::Start(config::MultiCheck& multiCheck, common::MessageSink& logger,
                                      common::ResultSink& queue, Schedule schedule,
                                      std::shared_ptr<FollowedFile> followed, std::function<void()> ended) {
  auto e = std::make_unique<Entry>(multiCheck, logger, queue, clock_, schedule, services_);
  e->ended = std::move(ended);
  e->stepper = NonBlockingStepper(e->worker, std::move(followed));
  // The start line is written here, by the caller, for both kinds of job:
  // every start line then comes before whatever the caller writes next
  // (the stop line of a stop requested during the start).
  if (!e->stepper) {
    common::Clock& clock = clock_;
    Services services = services_;
    ReportStart(multiCheck, logger);
    return std::make_unique<ThreadJob>(std::jthread(
        [&multiCheck, &logger, &queue, &clock, schedule, services, ended = std::move(e->ended)](std::stop_token stop) {
          Run(stop, multiCheck, logger, queue, clock, schedule, services, false);
          if (ended && !stop.stop_requested()) ended();
        }));
  }
  StartPool();
  ReportStart(multiCheck, logger);
  e->worker.schedule().Start();
  Entry* raw = e.get();
  {
    std::lock_guard lock(mu_);
    if (raw->stepper->MeasuresAtStart()) {
      raw->atStart = true;
      ready_.push_back(raw);
      wake_.request_stop();  // the time keeper may be the only idle thread
      changed_.notify_one();
    } else if (raw->worker.schedule().TakeNext()) {
      QueueAt(raw, raw->worker.schedule().Due());
    } else {
      raw->finished = true;
      if (raw->ended) raw->ended();
    }
  }
  return std::make_unique<PooledJob>(*this, std::move(e));
}

void Scheduler::StartPool() {
  std::unique_lock lock(mu_);
  if (!threads_.empty()) return;
  try {
    for (size_t i = 0; i < poolSize_; ++i) {
      threads_.emplace_back([this](std::stop_token stop) { PoolLoop(stop); });
    }
  } catch (...) {
    // A pool short of threads is no pool: the ones started end again.
    for (auto& t : threads_) t.request_stop();
    wake_.request_stop();
    std::vector<std::jthread> started = std::move(threads_);
    threads_.clear();
    lock.unlock();
    started.clear();
    throw;
  }
}

void Scheduler::QueueAt(Entry* e, common::SteadyTime due) {
  timers_.emplace_back(due, e);
  std::push_heap(timers_.begin(), timers_.end(), kLater);
  if (timers_.front().second == e) {
    // Sooner than what the time keeper waits for.
    wake_.request_stop();
    changed_.notify_one();
  }
}

void Scheduler::TakeDueTimers() {
  for (common::SteadyTime soon = clock_.Steady() + kGather; !timers_.empty() && timers_.front().first <= soon;) {
    std::pop_heap(timers_.begin(), timers_.end(), kLater);
    ready_.push_back(timers_.back().second);
    timers_.pop_back();
  }
}

void Scheduler::PoolLoop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    TakeDueTimers();
    if (!ready_.empty()) {
      Entry* e = ready_.front();
      ready_.pop_front();
      // Another thread takes the rest (the time keeper too), or keeps time
      // while this one measures.
      if (!ready_.empty()) wake_.request_stop();
      changed_.notify_one();
      RunStep(lock, e);
      continue;
    }
    if (!timers_.empty() && !keeping_) {
      // This thread keeps time until the first step falls due or a sooner
      // one is queued; the others wait for work.
      keeping_ = true;
      common::SteadyTime due = timers_.front().first;
      wake_ = std::stop_source();
      std::stop_token woken = wake_.get_token();
      lock.unlock();
      clock_.WaitUntil(woken, due);
      lock.lock();
      keeping_ = false;
      continue;
    }
    common::WaitOrStop(changed_, lock, stop, [this] { return !ready_.empty() || (!keeping_ && !timers_.empty()); });
  }
}

void Scheduler::RunStep(std::unique_lock<std::mutex>& lock, Entry* e) {
  e->running = true;
  bool atStart = std::exchange(e->atStart, false);
  bool goingOn = std::exchange(e->midStep, false);
  lock.unlock();
  if (!atStart && !goingOn) e->worker.schedule().StepBegins();
  StepProgress progress = e->stepper->Step(e->stop.get_token());
  if (progress == StepProgress::kDone) e->worker.StepEnds();
  lock.lock();
  e->running = false;
  if (e->finished || e->stop.stop_requested()) {
    e->finished = true;
  } else if (progress == StepProgress::kMore) {
    // Behind every step that fell due meanwhile, then on at once.
    e->midStep = true;
    TakeDueTimers();
    ready_.push_back(e);
    changed_.notify_one();
  } else if (!e->worker.schedule().TakeNext()) {
    e->finished = true;
    if (e->ended) e->ended();
  } else {
    QueueAt(e, e->worker.schedule().Due());
  }
  idle_.notify_all();
}

void Scheduler::Remove(Entry* e) {
  std::unique_lock lock(mu_);
  e->stop.request_stop();
  e->finished = true;
  std::erase(ready_, e);
  if (std::erase_if(timers_, [e](const auto& t) { return t.second == e; }) > 0) {
    std::make_heap(timers_.begin(), timers_.end(), kLater);
  }
  idle_.wait(lock, [e] { return !e->running; });
}

}  // namespace vostrel::check
