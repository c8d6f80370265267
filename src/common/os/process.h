// Facts about the agent's own process.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace vostrel::common {

int64_t CurrentProcessId();

// Hands the free pages inside the heap back to the system. Reading a
// configuration leaves holes (the document, its tree) that the allocator
// would otherwise keep resident for good.
void ReturnFreeMemory();

struct ProcessUsage {
  int64_t residentKiB = 0;         // memory in use now
  std::chrono::nanoseconds cpu{};  // processor time since the start, all threads
};

// The agent's own memory and processor time.
Result<ProcessUsage> CurrentUsage();

// The name of this computer ("WEB01"); empty when the system cannot say.
std::string ComputerName();

}  // namespace vostrel::common
