#pragma once

#include <string_view>

namespace vostrel::cmd {

inline constexpr std::string_view kVersion = "4.0.0";

// The operating-system and processor-architecture names of this build, as
// shown in the start message ("linux", "amd64").
std::string_view BuildOS();
std::string_view BuildArch();

}  // namespace vostrel::cmd
