#pragma once

#include <string_view>

#include "common/os/clock.h"

namespace vostrel::cmd {

// Prints "YYYY.MM.DD hh:mm:ss <text>" and a line break on the standard
// output, in local time. Output errors are ignored.
void Console(common::Clock& clock, std::string_view text);

}  // namespace vostrel::cmd
