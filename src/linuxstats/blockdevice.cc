/*
 * Turns the running counters that /proc/diskstats keeps for one block device into rates per
 * second. The constructor takes a first reading as the baseline. Stat takes another through
 * ReadCurrent, which resolves the configured path again through CheckDevice, and divides the
 * differences by the seconds since lastTime_.
 */
#include "linuxstats/blockdevice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/format.h"
#include "common/numbers.h"
#include "common/text.h"

namespace vostrel::linuxstats {
namespace {

// Trailing slashes are dropped first, so "/dev/sda/" gives "sda"; "/" alone gives an empty string.
std::string LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// /proc/diskstats counts sectors of 512 bytes, whatever the sector size of
// the device's hardware.
constexpr float kDiskstatsSector = 512;

}  // namespace

// The order is that of the diskstats columns after the device name, since ReadCurrent pairs them
// by position.
const std::array<std::string_view, 9>& BdevFields() {
  static const std::array<std::string_view, 9> kFields = {"bdev_readop",   "bdev_readopm", "bdev_readbyt",
                                                          "bdev_readms",   "bdev_writeop", "bdev_writeopm",
                                                          "bdev_writebyt", "bdev_writems", "bdev_iocur"};
  return kFields;
}

BlockDevice::BlockDevice(std::string path, common::Clock& clock, Paths paths)
    : path_(std::move(path)), paths_(std::move(paths)), clock_(clock) {
  // A failed first reading is not reported here; it leaves previous_ without a baseline.
  if (auto first = ReadCurrent()) previous_.Keep(std::move(*first));
  lastTime_ = UnixSeconds(clock_.Wall());
}

common::Result<std::string> BlockDevice::CheckDevice() {
  // A bare name ("vda", "nvme0n1p2") is the kernel's own name of the device,
  // as /sys/class/block lists disks and partitions alike.
  if (!path_.empty() && path_.find('/') == std::string::npos) {
    struct stat known;
    // "." and ".." would name existing directories, so they are excluded before the lookup.
    if (path_ != "." && path_ != ".." && ::stat((paths_.sys + "/class/block/" + path_).c_str(), &known) == 0) {
      return path_;
    }
    return common::Fail(common::Format("device %s not found", path_));
  }
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0) return common::Fail(common::Format("device %s not found", path_));
  std::string name;
  // One level of link is followed, by its text alone: a target of "../dm-3" gives "dm-3".
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(path_.c_str(), target.data(), target.size());
    if (n < 0) {
      return std::unexpected(common::FormatError("failed read link to device %s %s", path_,
                                                 common::Error::FromErrno("readlink", path_, errno)));
    }
    // readlink writes no terminating null; its return value is the length.
    target.resize(static_cast<size_t>(n));
    name = LastElement(target);
  } else {
    name = LastElement(path_);
  }
  return name;
}

common::Result<Stat> BlockDevice::ReadCurrent() {
  auto name = CheckDevice();
  if (!name) return std::unexpected(name.error());
  if (device_.empty()) {
    device_ = *name;
  } else if (device_ != *name) {
    // The link now leads elsewhere, and counters of two devices must not be subtracted from each
    // other. The baseline is dropped and this call fails; device_ already holds the new name, so
    // the next call gets past this test.
    std::string old = device_;
    device_ = *name;
    previous_.Forget();
    return common::Fail(common::Format("switch to new device. Old device %s. New device %s", old, *name));
  }
  auto content = common::ReadWholeFile(paths_.proc + "/diskstats");
  if (!content)
    return std::unexpected(common::FormatError("failed read from %s %s", "/proc/diskstats", content.error()));
  std::string_view text = *content;
  for (std::string_view line : Lines(text)) {
    auto fields = Fields(line);
    if (fields.size() < 3 || fields[2] != device_) continue;
    // Three leading fields (major, minor, name) and nine counters make 12; further columns are
    // ignored.
    if (fields.size() < 12) {
      return common::Fail(common::Format("proc-file %s contains unknown formatted line %q", "/proc/diskstats",
                                         common::TrimSpace(line)));
    }
    // Qualified because inside the class the plain name Stat finds the method.
    linuxstats::Stat current;
    for (size_t i = 0; i < BdevFields().size(); ++i) {
      // "bdev_readop" comes from fields[3] and "bdev_iocur" from fields[11].
      auto value = common::ParseFloat(fields[3 + i]);
      if (!value) {
        return common::Fail(
            common::Format("proc-file %s contains non-digit in %q", "/proc/diskstats", common::TrimSpace(line)));
      }
      current[std::string(BdevFields()[i])] = *value;
    }
    return current;
  }
  return common::Fail(common::Format("device %s not found in %s", device_, "/proc/diskstats"));
}

common::Result<Stat> BlockDevice::Stat() {
  auto current = ReadCurrent();
  int64_t now = UnixSeconds(clock_.Wall());
  if (!current) {
    lastTime_ = now;
    return current;
  }
  float elapsed = static_cast<float>(now - lastTime_);
  // Two calls within the same second, or a clock set back, would give zero or a negative divisor;
  // one second is assumed instead.
  if (!(elapsed > 0)) elapsed = 1;
  linuxstats::Stat result;
  bool compared = previous_.Compare(std::move(*current), [&](const std::string& name, float value, float before) {
    // The number of requests in progress is a momentary value, so it is passed on as read.
    if (name == "bdev_iocur") {
      result[name] = value;
    } else if (name.find("byt") != std::string::npos) {
      // Sectors become bytes: 2048 more sectors in 4 seconds give 2048 * 512 / 4 = 262144 bytes
      // per second.
      result[name] = (value - before) * kDiskstatsSector / elapsed;
    } else {
      result[name] = (value - before) / elapsed;
    }
  });
  lastTime_ = now;
  if (!compared) {
    return common::Fail(common::Format("no previous statistics of device %s, try again next step", path_));
  }
  return result;
}

}  // namespace vostrel::linuxstats
