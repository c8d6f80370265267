// Delivery through outages of the recipient: while requests succeed,
// values go from the queue to the network as without a spool; from the
// first failed request until the recipient answers again they go to the
// spool instead of being lost. Once it answers, new values go first and the
// backlog follows in the order it was measured, at a limited rate and after
// a random delay, so that a fleet coming back does not flood it. Failed
// requests are tried again after a growing wait with jitter.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <span>
#include <stop_token>
#include <string>

#include "common/bounded_queue.h"
#include "common/health.h"
#include "common/message_sink.h"
#include "common/os/clock.h"
#include "sender/loss_report.h"
#include "sender/result.h"
#include "sender/spool.h"

namespace vostrel::sender {

struct SpoolPolicy {
  // Backlog requests per second at most.
  double replayRate = 10;
  // Values per request (POST only).
  size_t batch = 1;
  std::chrono::seconds firstRetry{1};
  std::chrono::seconds lastRetry{60};
  // The longest random wait before a backlog starts to drain.
  std::chrono::seconds replayDelay{30};
  // Of the random waits; 0: from the system.
  uint64_t seed = 0;
};

class SpoolDelivery {
 public:
  SpoolDelivery(Spool& spool, RetryingSender& sender, std::string name, common::BoundedQueue<Measurement>& queue,
                common::Clock& clock, common::MessageSink& log, SpoolPolicy policy,
                common::AgentHealth* health = nullptr);

  // Hands in a value from a check: it is written to the spool first, so
  // that a kill loses nothing the data log shows, then queued. False when
  // it is lost: the queue was full and the spool could not keep it.
  bool Admit(Measurement value);
  // Delivers until the queue is closed and empty, or `stop`; whatever was
  // not delivered is in the spool then (the backlog, a failed request, and
  // at a stop what the queue still held).
  void Run(std::stop_token stop);
  // Wakes a wait of Run: a value was queued, or the queue closed.
  void Notify();
  // Keeps values the queue still held when it was given up on.
  void Keep(std::deque<Measurement> values);
  // The values of `values` the spool does not keep, for the next delivery
  // (the others stay in the spool and are its backlog).
  static std::deque<Measurement> NotKept(std::deque<Measurement> values);
  // "INFO Queue HTTP-POST N results are kept in the spool for the next
  // start." when there are.
  void ReportKept();

 private:
  enum class Mode { kLive, kOutage, kDraining };

  // Delivers values taken from the queue (a failed request goes to the
  // spool); false when the request failed.
  bool DeliverNew(std::vector<Measurement> values);
  // One backlog request; false when it failed.
  bool DeliverBacklog();
  // Values taken from the queue, up to a batch, the first one given.
  std::vector<Measurement> Batch(Measurement first);
  void EnterOutage(const Attempt& attempt);
  // Keeps a value that failed, unless it is kept already.
  void ToSpool(const Measurement& value);
  // Values of a request done with: delivered or refused for good.
  void MarkDone(std::span<const Measurement> values);
  void PositionSaved(const common::Status& saved);
  void Refused(int64_t n, const std::string& status);
  // Waits until `deadline`, or less when a value is queued or `stop`.
  void WaitUntil(std::stop_token stop, common::SteadyTime deadline);
  std::chrono::nanoseconds Jitter(std::chrono::nanoseconds span, double low);
  void UpdateHealth(bool delivered, int64_t failed);

  Spool& spool_;
  RetryingSender& sender_;
  const std::string name_;
  common::BoundedQueue<Measurement>& queue_;
  common::Clock& clock_;
  common::MessageSink& log_;
  SpoolPolicy policy_;
  common::AgentHealth* health_;

  Mode mode_ = Mode::kLive;
  std::chrono::nanoseconds backoff_;
  double rate_;
  common::SteadyTime retryAt_{};
  common::SteadyTime replayAt_{};
  std::mt19937_64 random_;
  LossReport unspooled_;  // values a disk error kept out of the spool
  LossReport refused_;
  bool positionFailing_ = false;

  // Keeps the spool's order and the queue's the same.
  std::mutex admitMu_;
  std::mutex wakeMu_;
  std::stop_source* wake_ = nullptr;
};

}  // namespace vostrel::sender
