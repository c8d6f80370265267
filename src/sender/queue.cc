/*
 * Fans each result out to one bounded queue per sender, and each queue is emptied by its own
 * worker thread. Put pushes under a shared lock; Run pops and sends, or leaves the whole loop to
 * SpoolDelivery. Close and Handover both set closed_ under the exclusive lock, so no push can
 * follow, and whichever comes first makes the other return at once. The last worker to end wakes
 * whoever waits in AwaitDeliveries.
 */
#include "sender/queue.h"

#include <algorithm>

#include "common/format.h"
#include "common/numbers.h"

namespace vostrel::sender {
namespace {

// How long a cancelled delivery may take to end before the stop goes on.
constexpr std::chrono::seconds kCancelLimit{2};

}  // namespace
Queue::Queue(logger::Logger& logger, int64_t size, std::vector<std::shared_ptr<Sender>> senders, common::Clock& clock,
             QueueOptions options)
    : logger_(logger), options_(options), clock_(clock) {
  size_t capacity = static_cast<size_t>(size < 1 ? kDefaultQueueSize : size);
  for (auto& s : senders) {
    auto out = std::make_unique<Output>(std::move(s), capacity, clock_);
    // The spool serves only senders that implement RetryingSender; the others keep the plain Send
    // loop even when a spool is configured.
    if (auto* retrying = dynamic_cast<RetryingSender*>(out->sender.get()); retrying && options_.spool) {
      out->spooling = std::make_unique<SpoolDelivery>(*options_.spool, *retrying, std::string(out->sender->Name()),
                                                      out->ch, clock_, logger_, options_.spoolPolicy, options_.health);
    }
    outs_.push_back(std::move(out));
  }
  // Set before the first thread starts, since a worker that ends early already counts it down.
  // Without outputs no worker would request the stop, and Close would wait its whole limit.
  running_ = static_cast<int>(outs_.size());
  if (outs_.empty()) deliveriesEnded_.request_stop();
  for (auto& out : outs_) {
    Output& o = *out;
    o.worker = std::jthread([this, &o](std::stop_token stop) { Run(o, stop); });
  }
}

Queue::~Queue() {
  Close();
  for (auto& out : outs_) {
    // Joined here rather than by the jthread destructor: running_ and deliveriesEnded_ are
    // declared after outs_ and would be destroyed first, while a worker may still use them.
    if (out->worker.joinable()) out->worker.join();
  }
}

void Queue::PutString(std::string_view objcode, int64_t parnum, std::string_view value, std::string_view parname,
                      std::string_view uom) {
  std::string normalised = NormaliseValue(value);
  // Logged before Put, so a result that is dropped or comes after closing still has its data line.
  // The stamp returned travels with the result as its time.
  const int64_t at = logger_.Data(DataLine(parnum, parname, normalised, uom));
  Put(Measurement{std::string(objcode), parnum, std::move(normalised), std::string(parname), std::string(uom), at});
}

void Queue::PutFloat(std::string_view objcode, int64_t parnum, float value, std::string_view parname,
                     std::string_view uom) {
  PutString(objcode, parnum, common::FormatResult(value), parname, uom);
}

void Queue::Put(Measurement result) {
  std::shared_lock lock(mu_);
  if (closed_) return;
  if (outs_.empty()) return;
  auto push = [this](Output& out, Measurement m) {
    if (out.spooling) {
      if (!out.spooling->Admit(std::move(m))) Drop(out);
      return;
    }
    if (out.ch.TryPush(std::move(m)) == common::BoundedQueue<Measurement>::Push::kFull) Drop(out);
  };
  // Written as i + 1 so that the last output is left out; outs_ is not empty here, which back()
  // below relies on too.
  for (size_t i = 0; i + 1 < outs_.size(); ++i) push(*outs_[i], result);
  // The last output takes the result itself instead of a copy.
  push(*outs_.back(), std::move(result));
}

int64_t Queue::Waiting() const {
  // The longest queue, not the sum, because every output gets each result: 3 and 5 waiting give 5.
  size_t most = 0;
  for (const auto& out : outs_) most = std::max(most, out->ch.size());
  return static_cast<int64_t>(most);
}

void Queue::Drop(Output& out) {
  if (options_.health) ++options_.health->dropped;
  if (int64_t n = out.dropped.Count(); n > 0) {
    logger_.Message(common::Format("ERROR Queue %s is full, %d results dropped.", out.sender->Name(), n));
  }
}

void Queue::ReportDrops() {
  for (auto& out : outs_) {
    if (int64_t n = out->dropped.TakeRest(); n > 0) {
      logger_.Message(common::Format("ERROR Queue %s is full, %d results dropped.", out->sender->Name(), n));
    }
  }
}

void Queue::Run(Output& out, std::stop_token stop) {
  if (out.spooling) {
    out.spooling->Run(stop);
    // fetch_sub returns the count before the subtraction, so 1 means this worker was the last.
    if (running_.fetch_sub(1) == 1) deliveriesEnded_.request_stop();
    return;
  }
  while (auto result = out.ch.Pop(stop)) {
    bool sent = out.sender->Send(*result);
    if (common::AgentHealth* health = options_.health) {
      if (sent) {
        health->lastSent = clock_.Steady().time_since_epoch().count();
      } else {
        ++health->sendFailed;
      }
    }
  }
  if (running_.fetch_sub(1) == 1) deliveriesEnded_.request_stop();
}

bool Queue::AwaitDeliveries(std::chrono::milliseconds limit) {
  clock_.WaitUntil(deliveriesEnded_.get_token(), clock_.Steady() + limit);
  return running_ == 0;
}

void Queue::Requeue(Measurement result) { Put(std::move(result)); }

std::deque<Measurement> Queue::Handover() {
  std::deque<Measurement> rest;
  {
    std::unique_lock lock(mu_);
    if (closed_) return rest;
    closed_ = true;
    for (size_t i = 0; i < outs_.size(); ++i) {
      std::deque<Measurement> taken = outs_[i]->ch.CloseAndTake();
      if (outs_[i]->spooling) {
        outs_[i]->spooling->Notify();
        // What the spool keeps is delivered from there, by whichever
        // delivery uses it next.
        taken = SpoolDelivery::NotKept(std::move(taken));
      }
      // Requeue pushes to every sender, so returning the rest of several outputs would deliver the
      // same result more than once.
      if (i == 0) rest = std::move(taken);
    }
  }
  ReportDrops();
  for (auto& out : outs_) {
    // No stop is requested, so a Send in progress completes before its sender is closed.
    if (out->worker.joinable()) out->worker.join();
    out->sender->Close();
  }
  return rest;
}

void Queue::Close() {
  {
    // The lock is released before the wait below, so a late Put returns at closed_ instead of
    // blocking a check for the drain limit.
    std::unique_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto& out : outs_) {
      out->ch.Close();
      if (out->spooling) out->spooling->Notify();
    }
  }
  const bool drained = AwaitDeliveries(options_.drainLimit);
  ReportDrops();
  if (!drained) {
    logger_.Message("WARN Queue Senders did not deliver all results in time.");
    // The program is ending: what is still queued is given up, and so is a
    // delivery in progress, which could otherwise hold the stop for the
    // sender's whole time limit. A cancelled delivery ends within about a
    // second and the sender counts it among its failures; what is left in
    // the queue is counted here.
    for (auto& out : outs_) {
      // Run passes the stop to Pop but not to Send, so a delivery in progress needs Cancel as
      // well.
      out->worker.request_stop();
      out->sender->Cancel();
    }
    AwaitDeliveries(kCancelLimit);
    for (auto& out : outs_) {
      if (out->spooling) {
        out->spooling->Keep(out->ch.CloseAndTake());
        continue;
      }
      if (size_t left = out->ch.CloseAndTake().size(); left > 0) {
        logger_.Message(common::Format("WARN Queue %d queued results were not delivered by %s.",
                                       static_cast<int64_t>(left), out->sender->Name()));
      }
    }
  }
  for (auto& out : outs_) {
    if (out->spooling) out->spooling->ReportKept();
    out->sender->Close();
  }
}

}  // namespace vostrel::sender
