/*
 * Supplies the operating-system name for Windows builds as a constant.
 */
#include "common/buildinfo.h"

namespace vostrel::common {

std::string_view BuildOS() { return "windows"; }

}  // namespace vostrel::common
