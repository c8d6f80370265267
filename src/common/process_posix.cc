#include <unistd.h>

#include "common/process.h"

namespace vostrel::common {

int64_t CurrentProcessId() { return ::getpid(); }

}  // namespace vostrel::common
