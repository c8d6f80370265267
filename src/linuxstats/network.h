// Rates per second of one network interface, from /proc/net/dev.
#pragma once

#include <map>

#include "common/os/clock.h"
#include "linuxstats/previous_sample.h"
#include "linuxstats/statistics.h"

namespace vostrel::linuxstats {

// The statistic names and their field after the interface's colon.
const std::map<std::string, int>& NetFields();

// The fields after the colon of the interface's line.
common::Result<std::vector<std::string>> FindInterface(const std::string& ifname, const Paths& paths = {});

class Network {
 public:
  // Takes the first sample at once (a failure is dropped).
  Network(std::string ifname, common::Clock& clock, Paths paths = {});

  // Every counter of NetFields() as (current − previous) / seconds, an
  // integer division.
  common::Result<linuxstats::Stat> Stat();
  common::Result<std::map<std::string, int64_t>> ReadCurrent();

 private:
  std::string ifname_;
  Paths paths_;
  common::Clock& clock_;
  PreviousSample<std::map<std::string, int64_t>> previous_;
  int64_t lastTime_ = 0;
};

}  // namespace vostrel::linuxstats
