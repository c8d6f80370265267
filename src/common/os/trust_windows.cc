// The service's folder under Program Files is writable by administrators
// only; the access rights of other places are the operator's to set.
#include "common/os/trust.h"

namespace vostrel::common {

bool RunsAsAdministrator() { return false; }

}  // namespace vostrel::common
