/*
 * Answers through getpid and glibc's malloc_trim, whose 0 keeps no spare room at the heap's top.
 */
#include <malloc.h>
#include <unistd.h>

#include "common/process.h"

namespace vostrel::common {

int64_t CurrentProcessId() { return ::getpid(); }

void ReturnFreeMemory() { ::malloc_trim(0); }

}  // namespace vostrel::common
