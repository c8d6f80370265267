// Facts about the agent's own process.
#pragma once

#include <cstdint>

namespace vostrel::common {

int64_t CurrentProcessId();

}  // namespace vostrel::common
