/*
 * Holds the program's version text as one constant for all includers.
 */
#pragma once

#include <string_view>

namespace vostrel::cmd {

inline constexpr std::string_view kVersion = "4.0.0";

}  // namespace vostrel::cmd
