// The counters of the previous sample of a statistic, so that each new
// sample gives the change since then (processor times, network and block
// device counters).
#pragma once

#include <optional>
#include <utility>

namespace vostrel::linuxstats {

// `Counters` maps a counter's name to its value.
template <class Counters>
class PreviousSample {
 public:
  // Hands every counter of `current` with its value in the previous sample
  // (zero for one that sample lacked) to `each(name, now, before)`, then
  // keeps `current` for the next time. False, keeping `current`, when there
  // was no previous sample yet.
  template <class Each>
  bool Compare(Counters current, Each each) {
    if (!last_) {
      last_ = std::move(current);
      return false;
    }
    for (const auto& [name, value] : current) {
      auto before = last_->find(name);
      each(name, value, before == last_->end() ? typename Counters::mapped_type{} : before->second);
    }
    last_ = std::move(current);
    return true;
  }

  // The first sample, the base of the next Compare.
  void Keep(Counters sample) { last_ = std::move(sample); }
  // The next sample starts anew (another device, for example).
  void Forget() { last_.reset(); }

 private:
  std::optional<Counters> last_;
};

}  // namespace vostrel::linuxstats
