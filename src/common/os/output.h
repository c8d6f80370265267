// Unbuffered writes to the standard output, shared by the console lines of
// the entry and the logger's console mode.
#pragma once

#include <string_view>

namespace vostrel::common {

// Writes all bytes to the standard output with as few write calls as the
// system allows; errors are ignored (there is nowhere left to report them).
void WriteStdout(std::string_view bytes);

}  // namespace vostrel::common
