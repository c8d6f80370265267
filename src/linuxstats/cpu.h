// Processor time per cent since the previous sample, from /proc/stat.
#pragma once

#include "linuxstats/previous_sample.h"
#include "linuxstats/statistics.h"

namespace vostrel::linuxstats {

class CPU {
 public:
  // Takes the first sample at once.
  explicit CPU(Paths paths = {});

  // cpu_user (nice included), cpu_system, cpu_idle, cpu_iowait, cpu_irq,
  // cpu_softirq, cpu_steal, cpu_virtual and cpu_total, per cent of all
  // processor time since the previous sample.
  common::Result<linuxstats::Stat> Stat();
  // The raw counters now, named "cpu_" + counter.
  common::Result<linuxstats::Stat> ReadCurrent();
  std::string prefix() const { return "cpu"; }

 private:
  Paths paths_;
  std::string lineStart_ = "cpu ";
  PreviousSample<linuxstats::Stat> previous_;
};

}  // namespace vostrel::linuxstats
