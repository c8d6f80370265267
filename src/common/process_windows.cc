#include <windows.h>

#include "common/process.h"

namespace vostrel::common {

int64_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace vostrel::common
