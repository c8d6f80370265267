#include "check/file_info.h"

#include <cstdio>

namespace vostrel::check {

bool Creation::Same(const Creation& other) const {
  if (Identified() != other.Identified()) return true;
  // The identity decides too where birth times exist: they come from a
  // coarse clock, and a file replaced within one tick keeps the old one.
  if (device != other.device || inode != other.inode) return false;
  return !(hasBirth && other.hasBirth) || time == other.time;
}

std::string FormatLocalTime(common::SystemTime t) {
  std::string out = common::FormatIsoSeconds(common::LocalFields(t));
  char buf[64];
  long offset = common::UtcOffsetSeconds(t);
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  int n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
  return out + std::string(buf, static_cast<size_t>(n));
}

}  // namespace vostrel::check
