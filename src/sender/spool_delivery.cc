#include "sender/spool_delivery.h"

#include <algorithm>

#include "common/format.h"

namespace vostrel::sender {
namespace {

int64_t UnixSeconds(common::SystemTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

SpoolDelivery::SpoolDelivery(Spool& spool, RetryingSender& sender, std::string name,
                             common::BoundedQueue<Measurement>& queue, common::Clock& clock, common::MessageSink& log,
                             SpoolPolicy policy, common::AgentHealth* health)
    : spool_(spool),
      sender_(sender),
      name_(std::move(name)),
      queue_(queue),
      clock_(clock),
      log_(log),
      policy_(policy),
      health_(health),
      backoff_(policy.firstRetry),
      rate_(policy.replayRate),
      random_(policy.seed != 0 ? policy.seed : std::random_device{}()),
      unspooled_(clock),
      refused_(clock) {
  if (!sender_.TakesBatches()) policy_.batch = 1;
}

std::chrono::nanoseconds SpoolDelivery::Jitter(std::chrono::nanoseconds span, double low) {
  std::uniform_real_distribution<double> share(low, 1.0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(span * share(random_));
}

void SpoolDelivery::Run(std::stop_token stop) {
  auto lease = spool_.Lease();
  if (spool_.waiting() > 0) {
    mode_ = Mode::kDraining;
    replayAt_ = clock_.Steady() + Jitter(policy_.replayDelay, 0);
  }
  UpdateHealth(false, 0);
  while (!stop.stop_requested()) {
    if (mode_ == Mode::kOutage) {
      // Nothing is sent: what comes is kept, in order behind the backlog.
      while (auto value = queue_.TryPop()) ToSpool(*value);
      UpdateHealth(false, 0);
      if (queue_.Drained()) break;
      if (clock_.Steady() < retryAt_) {
        WaitUntil(stop, retryAt_);
        continue;
      }
      if (spool_.waiting() == 0) {
        mode_ = Mode::kLive;  // nothing to try with: the next value does
        continue;
      }
      if (DeliverBacklog()) {
        mode_ = Mode::kDraining;
        backoff_ = policy_.firstRetry;
        replayAt_ = clock_.Steady() + Jitter(policy_.replayDelay, 0);
      }
      continue;
    }
    if (mode_ == Mode::kLive) {
      if (auto value = queue_.TryPop()) {
        DeliverNew(Batch(std::move(*value)));
        continue;
      }
      if (queue_.Drained()) break;
      if (spool_.waiting() > 0) {
        // Kept while the queue was full: a backlog like any other.
        mode_ = Mode::kDraining;
        replayAt_ = clock_.Steady() + Jitter(policy_.replayDelay, 0);
        continue;
      }
      // Until a value comes (Notify), on the agent's clock like every wait
      // here.
      WaitUntil(stop, clock_.Steady() + std::chrono::hours(1));
      continue;
    }
    // Draining: new values first, the backlog behind them.
    if (auto value = queue_.TryPop()) {
      DeliverNew(Batch(std::move(*value)));
      continue;
    }
    if (queue_.Drained()) break;
    if (spool_.waiting() == 0) {
      mode_ = Mode::kLive;
      rate_ = policy_.replayRate;
      continue;
    }
    if (clock_.Steady() < replayAt_) {
      WaitUntil(stop, replayAt_);
      continue;
    }
    if (DeliverBacklog()) {
      // Back towards the full rate by a quarter with each request taken.
      rate_ = std::min(policy_.replayRate, rate_ * 1.25);
      replayAt_ = clock_.Steady() +
                  std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / rate_));
    }
  }
  // At a stop what the queue still holds is kept, not given up.
  while (auto value = queue_.TryPop()) ToSpool(*value);
  UpdateHealth(false, 0);
}

bool SpoolDelivery::Admit(Measurement value) {
  bool kept = value.spoolSeq != 0;
  common::BoundedQueue<Measurement>::Push pushed;
  {
    std::lock_guard lock(admitMu_);
    if (!kept) {
      // A disk error here loses nothing yet: the value goes on in memory,
      // and is kept (or counted) if its delivery fails.
      if (auto seq = spool_.Append(value)) {
        value.spoolSeq = *seq;
        kept = true;
      }
    }
    pushed = queue_.TryPush(std::move(value));
  }
  if (pushed == common::BoundedQueue<Measurement>::Push::kOk) Notify();
  // A value the full queue could not take is still on disk: the backlog.
  return pushed == common::BoundedQueue<Measurement>::Push::kOk || kept;
}

std::deque<Measurement> SpoolDelivery::NotKept(std::deque<Measurement> values) {
  std::erase_if(values, [](const Measurement& value) { return value.spoolSeq != 0; });
  return values;
}

std::vector<Measurement> SpoolDelivery::Batch(Measurement first) {
  std::vector<Measurement> values;
  values.push_back(std::move(first));
  while (values.size() < policy_.batch) {
    auto next = queue_.TryPop();
    if (!next) break;
    values.push_back(std::move(*next));
  }
  return values;
}

bool SpoolDelivery::DeliverNew(std::vector<Measurement> values) {
  // The backlog may have taken a value before the queue gave it.
  std::erase_if(values,
                [this](const Measurement& value) { return value.spoolSeq != 0 && spool_.IsDone(value.spoolSeq); });
  if (values.empty()) return true;
  Attempt attempt = sender_.Offer(values);
  if (attempt.outcome == Outcome::kRefused && values.size() > 1) {
    // One bad value must not hold back the rest: each is offered alone
    // once.
    bool delivered = false;
    for (size_t i = 0; i < values.size(); ++i) {
      Attempt one = sender_.Offer(std::span(&values[i], 1));
      if (one.outcome == Outcome::kRefused) {
        Refused(1, one.status);
      } else if (one.outcome == Outcome::kFailed) {
        MarkDone(std::span(values).first(i));
        for (size_t j = i; j < values.size(); ++j) ToSpool(values[j]);
        UpdateHealth(delivered, static_cast<int64_t>(values.size() - i));
        EnterOutage(one);
        return false;
      } else {
        delivered = true;
      }
    }
    MarkDone(values);
    UpdateHealth(delivered, 0);
    return true;
  }
  switch (attempt.outcome) {
    case Outcome::kDelivered:
      MarkDone(values);
      UpdateHealth(true, 0);
      return true;
    case Outcome::kRefused:
      Refused(static_cast<int64_t>(values.size()), attempt.status);
      MarkDone(values);
      UpdateHealth(false, 0);
      return true;
    case Outcome::kFailed: break;
  }
  for (const Measurement& value : values) ToSpool(value);
  UpdateHealth(false, static_cast<int64_t>(values.size()));
  EnterOutage(attempt);
  return false;
}

bool SpoolDelivery::DeliverBacklog() {
  auto peeked = spool_.Peek(policy_.batch, UnixSeconds(clock_.Wall()));
  if (!peeked) {
    log_.Message(common::Format("ERROR Queue %s Failed read the spool. %s", name_, peeked.error()));
    EnterOutage(Attempt{});
    return false;
  }
  if (peeked->empty()) return true;
  std::vector<Measurement> values;
  values.reserve(peeked->size());
  for (Spooled& s : *peeked) values.push_back(std::move(s.value));
  Attempt attempt = sender_.Offer(values);
  size_t done = 0;
  bool delivered = attempt.outcome == Outcome::kDelivered;  // something was taken
  if (attempt.outcome == Outcome::kDelivered) {
    done = values.size();
  } else if (attempt.outcome == Outcome::kRefused && values.size() == 1) {
    Refused(1, attempt.status);
    done = 1;
  } else if (attempt.outcome == Outcome::kRefused) {
    // Each one alone once, in order, until one fails.
    for (; done < values.size(); ++done) {
      Attempt one = sender_.Offer(std::span(&values[done], 1));
      if (one.outcome == Outcome::kFailed) {
        attempt = one;
        break;
      }
      if (one.outcome == Outcome::kRefused) Refused(1, one.status);
      delivered = delivered || one.outcome == Outcome::kDelivered;
    }
    if (done == values.size()) attempt.outcome = Outcome::kDelivered;
  }
  PositionSaved(spool_.Consume(done));
  if (attempt.outcome == Outcome::kFailed) {
    UpdateHealth(delivered, static_cast<int64_t>(values.size() - done));
    EnterOutage(attempt);
    return false;
  }
  UpdateHealth(delivered, 0);
  return true;
}

void SpoolDelivery::EnterOutage(const Attempt& attempt) {
  const common::SteadyTime now = clock_.Steady();
  if (mode_ == Mode::kOutage) {
    backoff_ = std::min<std::chrono::nanoseconds>(backoff_ * 2, policy_.lastRetry);
  } else {
    backoff_ = policy_.firstRetry;
  }
  // Halved when the recipient asks while it takes the backlog; the answers
  // of an outage go by the retries' wait instead, or the rate would shrink
  // with the outage's length.
  if (attempt.slowDown && mode_ != Mode::kOutage) rate_ = std::max(rate_ / 2, 0.1);
  std::chrono::nanoseconds wait = Jitter(backoff_, 0.5);
  if (attempt.retryAfter) wait = std::max<std::chrono::nanoseconds>(wait, *attempt.retryAfter);
  retryAt_ = now + wait;
  mode_ = Mode::kOutage;
}

void SpoolDelivery::MarkDone(std::span<const Measurement> values) {
  std::vector<uint64_t> seqs;
  seqs.reserve(values.size());
  for (const Measurement& value : values) {
    if (value.spoolSeq != 0) seqs.push_back(value.spoolSeq);
  }
  if (!seqs.empty()) PositionSaved(spool_.Done(seqs));
}

void SpoolDelivery::PositionSaved(const common::Status& saved) {
  if (!saved) {
    // Said once until it works again: values delivered then may be sent
    // again after a restart, none is lost.
    if (!positionFailing_) {
      log_.Message(common::Format("ERROR Queue %s Failed save the spool's position. %s", name_, saved.error()));
    }
    positionFailing_ = true;
  } else {
    positionFailing_ = false;
  }
}

void SpoolDelivery::ToSpool(const Measurement& value) {
  if (value.spoolSeq != 0) return;  // on disk since it came
  if (auto kept = spool_.Append(value); !kept) {
    // A full disk or a disk error: the value is lost, and said so.
    if (health_ != nullptr) ++health_->dropped;
    if (int64_t n = unspooled_.Count(); n > 0) {
      log_.Message(common::Format("ERROR Queue %s Failed keep results in the spool. %s %d results dropped.", name_,
                                  kept.error(), n));
    }
  }
}

void SpoolDelivery::Refused(int64_t n, const std::string& status) {
  spool_.CountRefused(n);
  for (int64_t i = 0; i < n; ++i) {
    if (int64_t shown = refused_.Count(); shown > 0) {
      log_.Message(common::Format("ERROR Queue %s Recipient refused %d results with status %s. They are dropped.",
                                  name_, shown, status));
    }
  }
}

void SpoolDelivery::UpdateHealth(bool delivered, int64_t failed) {
  if (health_ == nullptr) return;
  if (delivered) health_->lastSent = clock_.Steady().time_since_epoch().count();
  health_->sendFailed += failed;
  health_->spooled = spool_.waiting();
  health_->spoolDropped = spool_.drops().Total();
}

void SpoolDelivery::WaitUntil(std::stop_token stop, common::SteadyTime deadline) {
  std::stop_source wake;
  {
    std::lock_guard lock(wakeMu_);
    wake_ = &wake;
  }
  // Armed first: a value queued after this look wakes the wait.
  if (queue_.size() == 0 && !queue_.Drained()) {
    std::stop_callback onStop(stop, [&wake] { wake.request_stop(); });
    clock_.WaitUntil(wake.get_token(), deadline);
  }
  std::lock_guard lock(wakeMu_);
  wake_ = nullptr;
}

void SpoolDelivery::Notify() {
  std::lock_guard lock(wakeMu_);
  if (wake_ != nullptr) wake_->request_stop();
}

void SpoolDelivery::Keep(std::deque<Measurement> values) {
  for (const Measurement& value : values) ToSpool(value);
  UpdateHealth(false, 0);
}

void SpoolDelivery::ReportKept() {
  if (int64_t kept = spool_.waiting(); kept > 0) {
    log_.Message(common::Format("INFO Queue %s %d results are kept in the spool for the next start.", name_, kept));
  }
  if (int64_t n = unspooled_.TakeRest(); n > 0) {
    log_.Message(common::Format("ERROR Queue %s Failed keep results in the spool. %d results dropped.", name_, n));
  }
  if (int64_t n = refused_.TakeRest(); n > 0) {
    log_.Message(common::Format("ERROR Queue %s Recipient refused %d results. They are dropped.", name_, n));
  }
}

}  // namespace vostrel::sender
