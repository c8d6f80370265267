// Facts about the agent's own process.
#pragma once

#include <cstdint>

namespace vostrel::common {

int64_t CurrentProcessId();

// Hands the free pages inside the heap back to the system. Reading a
// configuration leaves holes (the document, its tree) that the allocator
// would otherwise keep resident for good.
void ReturnFreeMemory();

}  // namespace vostrel::common
