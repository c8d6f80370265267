// Rates per second of one disk or partition, from /proc/diskstats.
#pragma once

#include <array>

#include "common/os/clock.h"
#include "linuxstats/previous_sample.h"
#include "linuxstats/statistics.h"

namespace vostrel::linuxstats {

// The statistic names, in the order of the fields after the device name.
const std::array<std::string_view, 9>& BdevFields();

class BlockDevice {
 public:
  // `path` is a device file or a link to one (by-uuid, by-label), or the
  // kernel's bare name of the device (vda, sda1), a disk or a partition. Takes the first sample at once.
  BlockDevice(std::string path, common::Clock& clock, Paths paths = {});

  common::Result<linuxstats::Stat> Stat();
  common::Result<linuxstats::Stat> ReadCurrent();
  // The kernel's name of the device the path leads to now.
  common::Result<std::string> CheckDevice();

 private:
  std::string path_;
  std::string device_;
  Paths paths_;
  common::Clock& clock_;
  PreviousSample<linuxstats::Stat> previous_;
  int64_t lastTime_ = 0;
};

}  // namespace vostrel::linuxstats
