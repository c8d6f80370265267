// The result queue: every measured value leaves the agent through it. Each
// result is written to the data log at once and handed to every sender
// through a bounded queue of its own, served by one delivery thread per
// sender. A check never waits for the network: when a sender's queue is
// full the result is dropped for that sender and the loss reported, at most
// once per 10 seconds per sender.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "common/bounded_queue.h"
#include "common/health.h"
#include "common/localtime.h"
#include "common/os/clock.h"
#include "common/result_sink.h"
#include "logger/logger.h"
#include "sender/loss_report.h"
#include "sender/result.h"
#include "sender/spool.h"
#include "sender/spool_delivery.h"

namespace vostrel::sender {

struct QueueOptions {
  // How long Close waits for the senders to deliver what is queued.
  std::chrono::milliseconds drainLimit{5000};
  // Counts drops, failed deliveries and the time of the last delivery.
  common::AgentHealth* health = nullptr;
  // Where a sender that can be asked again keeps what it could not deliver
  // (spool_delivery.h); none: what fails is lost and counted.
  std::shared_ptr<Spool> spool;
  SpoolPolicy spoolPolicy;
};

class Queue final : public common::ResultSink {
 public:
  // `size` below 1 means 4096. Starts one delivery thread per sender.
  // The drop reports and the limits of Close run on `clock`.
  Queue(logger::Logger& logger, int64_t size, std::vector<std::shared_ptr<Sender>> senders, common::Clock& clock,
        QueueOptions options = {});
  // Closes the queue if needed and waits for the delivery threads; a thread
  // still in a Send after the drain limit finishes that one Send first.
  ~Queue() override;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Hands in one result. Thread-safe and never waits for a sender.
  void PutString(std::string_view objcode, int64_t parnum, std::string_view value, std::string_view parname,
                 std::string_view uom) override;
  void PutFloat(std::string_view objcode, int64_t parnum, float value, std::string_view parname,
                std::string_view uom) override;
  int64_t Waiting() const override;

  // Hands a result in again that an earlier queue took and wrote to the data
  // log already: it is only delivered.
  void Requeue(Measurement result);

  // Stops accepting results and hands over what still waits for the first
  // sender instead of delivering it; a delivery in progress is finished
  // first. Then writes the drops not reported yet and closes every sender.
  // For a reload that replaces the queue.
  std::deque<Measurement> Handover();

  // Stops accepting results, gives the senders at most the drain limit to
  // deliver what is queued, then writes the drops not reported yet, how
  // many queued results were given up at the drain limit, and closes every
  // sender. A second call does nothing.
  void Close();

 private:
  struct Output {
    Output(std::shared_ptr<Sender> s, size_t capacity, common::Clock& clock)
        : sender(std::move(s)), ch(capacity), dropped(clock) {}
    std::shared_ptr<Sender> sender;
    common::BoundedQueue<Measurement> ch;
    LossReport dropped;
    std::unique_ptr<SpoolDelivery> spooling;  // with a spool only
    std::jthread worker;
  };

  void Put(Measurement result);
  void Drop(Output& out);
  // Writes the drops not reported yet.
  void ReportDrops();
  // Waits up to `limit` on the clock for every delivery thread to end;
  // true when they all did.
  bool AwaitDeliveries(std::chrono::milliseconds limit);
  void Run(Output& out, std::stop_token stop);

  logger::Logger& logger_;
  QueueOptions options_;
  common::Clock& clock_;
  std::shared_mutex mu_;
  bool closed_ = false;
  std::vector<std::unique_ptr<Output>> outs_;

  // Delivery threads that have not ended yet.
  // Delivery threads still running; the last one to end requests
  // deliveriesEnded_, which ends Close's waits at once.
  std::atomic<int> running_ = 0;
  std::stop_source deliveriesEnded_;
};

inline constexpr int64_t kDefaultQueueSize = 4096;

}  // namespace vostrel::sender
