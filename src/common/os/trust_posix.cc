/*
 * Compares the effective user id, so a set-uid start counts too.
 */
#include <unistd.h>

#include "common/os/trust.h"

namespace vostrel::common {

bool RunsAsAdministrator() { return ::geteuid() == 0; }

}  // namespace vostrel::common
