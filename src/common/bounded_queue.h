// A bounded, closable queue between threads: producers add without waiting,
// one or more consumers wait for items.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "common/stop_wait.h"

namespace vostrel::common {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  enum class Push { kOk, kFull, kClosed };

  // Adds the item unless the queue is full or closed; never waits.
  Push TryPush(T item) {
    bool wasEmpty;
    {
      std::lock_guard lock(mu_);
      if (closed_) return Push::kClosed;
      if (items_.size() >= capacity_) return Push::kFull;
      wasEmpty = items_.empty();
      items_.push_back(std::move(item));
    }
    // A consumer only ever waits on an empty channel.
    if (wasEmpty) ready_.notify_one();
    return Push::kOk;
  }

  // The next item, waiting while the queue is empty and open. Empty when
  // the queue is closed and drained, or when `stop` is requested.
  std::optional<T> Pop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!WaitOrStop(ready_, lock, stop, [this] { return !items_.empty() || closed_; })) return std::nullopt;
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // The next item if there is one; never waits.
  std::optional<T> TryPop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // Closed, and every item taken.
  bool Drained() const {
    std::lock_guard lock(mu_);
    return closed_ && items_.empty();
  }

  // Accepts nothing more; items already in it can still be taken.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Closes the queue and takes every item still in it, in order.
  std::deque<T> CloseAndTake() {
    std::deque<T> rest;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      rest.swap(items_);
    }
    ready_.notify_all();
    return rest;
  }

  size_t capacity() const { return capacity_; }
  // Items waiting now.
  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vostrel::common
