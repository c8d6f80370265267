// Reading a whole file.
#pragma once

#include <string>

#include "common/error.h"

namespace vostrel::common {

// The whole content of the file; errors name the operation and the path.
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace vostrel::common
