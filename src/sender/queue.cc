#include "sender/queue.h"

#include <algorithm>

#include "common/format.h"
#include "common/numbers.h"

namespace vostrel::sender {
namespace {

constexpr int64_t kReportEveryNanos = 10'000'000'000;

}  // namespace

Queue::Queue(logger::Logger& logger, int64_t size, std::vector<std::shared_ptr<Sender>> senders,
             QueueOptions options)
    : logger_(logger), options_(std::move(options)) {
  size_t capacity = static_cast<size_t>(size < 1 ? kDefaultQueueSize : size);
  for (auto& s : senders) outs_.push_back(std::make_unique<output>(std::move(s), capacity));
  running_ = static_cast<int>(outs_.size());
  for (auto& out : outs_) {
    output& o = *out;
    o.worker = std::jthread([this, &o](std::stop_token stop) { run(o, stop); });
  }
}

Queue::~Queue() {
  Close();
  for (auto& out : outs_) {
    if (out->worker.joinable()) out->worker.join();
  }
}

void Queue::PutString(std::string_view objcode, int64_t parnum, std::string_view value, std::string_view parname,
                      std::string_view uom) {
  std::string normalised = NormaliseValue(value);
  logger_.Data(DataLine(parnum, parname, normalised, uom));
  put(Result{std::string(objcode), parnum, std::move(normalised), std::string(parname), std::string(uom)});
}

void Queue::PutFloat(std::string_view objcode, int64_t parnum, float value, std::string_view parname,
                     std::string_view uom) {
  PutString(objcode, parnum, common::FormatResult(value), parname, uom);
}

void Queue::put(Result result) {
  std::shared_lock lock(mu_);
  if (closed_) return;
  for (size_t i = 0; i < outs_.size(); ++i) {
    output& out = *outs_[i];
    // The last output may take the result itself instead of a copy.
    auto pushed = i + 1 == outs_.size() ? out.ch.TryPush(std::move(result)) : out.ch.TryPush(result);
    if (pushed == common::Channel<Result>::Push::kFull) drop(out);
  }
}

void Queue::drop(output& out) {
  int64_t n = out.dropped.fetch_add(1) + 1;
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>((options_.clock ? *options_.clock : common::SystemClock()).Wall().time_since_epoch()).count();
  int64_t last = out.lastLog.load();
  if (now - last < kReportEveryNanos) return;
  if (!out.lastLog.compare_exchange_strong(last, now)) return;
  out.dropped.fetch_sub(n);
  logger_.Message(common::Sprintf("ERROR Queue %s is full, %d results dropped.", out.sender->Name(), n));
}

void Queue::run(output& out, std::stop_token stop) {
  while (auto result = out.ch.Pop(stop)) out.sender->Send(*result);
  {
    std::lock_guard lock(runningMu_);
    --running_;
  }
  runningDone_.notify_all();
}

void Queue::Requeue(Result result) { put(std::move(result)); }

std::deque<Result> Queue::Handover() {
  std::deque<Result> rest;
  {
    std::unique_lock lock(mu_);
    if (closed_) return rest;
    closed_ = true;
    for (size_t i = 0; i < outs_.size(); ++i) {
      std::deque<Result> taken = outs_[i]->ch.CloseAndTake();
      if (i == 0) rest = std::move(taken);
    }
  }
  for (auto& out : outs_) {
    if (out->worker.joinable()) out->worker.join();
    out->sender->Close();
  }
  return rest;
}

void Queue::Close() {
  {
    std::unique_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto& out : outs_) out->ch.Close();
  }
  bool drained;
  {
    std::unique_lock lock(runningMu_);
    drained = runningDone_.wait_for(lock, options_.drainLimit, [this] { return running_ == 0; });
  }
  if (!drained) {
    logger_.Message("WARN Queue Senders did not deliver all results in time.");
    // The program is ending: what is still queued is given up, and so is a
    // delivery in progress, which could otherwise hold the stop for the
    // sender's whole time limit.
    for (auto& out : outs_) {
      out->worker.request_stop();
      out->sender->Cancel();
    }
  }
  for (auto& out : outs_) out->sender->Close();
}

}  // namespace vostrel::sender
