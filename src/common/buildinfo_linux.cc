/*
 * Supplies the operating-system name for Linux builds as a constant.
 */
#include "common/buildinfo.h"

namespace vostrel::common {

std::string_view BuildOS() { return "linux"; }

}  // namespace vostrel::common
