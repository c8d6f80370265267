#pragma once

#include <string_view>

namespace vostrel::common {

// The operating-system and processor-architecture names of this build
// ("linux", "amd64"): shown in the start message and used to tell which
// check kinds can run here.
std::string_view BuildOS();
std::string_view BuildArch();

}  // namespace vostrel::common
