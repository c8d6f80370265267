#include <windows.h>

#include "common/process.h"

namespace vostrel::common {

int64_t CurrentProcessId() { return GetCurrentProcessId(); }

// The process heap decommits large free blocks by itself.
void ReturnFreeMemory() {}

}  // namespace vostrel::common
