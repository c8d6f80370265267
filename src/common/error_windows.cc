/*
 * Turns an errno value into text, or into "error <number>" when strerror_s fails.
 */
#include <cstring>

#include "common/error.h"

namespace vostrel::common {

std::string ErrnoText(int err) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, err) != 0) return "error " + std::to_string(err);
  return buf;
}

}  // namespace vostrel::common
