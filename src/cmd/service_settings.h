// What the agent mends in its own service's settings when the service
// manager starts it: an unquoted executable path with a blank in it, and
// no action at all on a failure. Each only where it is missing, so what an
// operator set stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/message_sink.h"

namespace vostrel::cmd {

// The image path with the executable's path in quotes, when the image path
// starts with that path unquoted and the path holds a blank: Windows would
// otherwise try "C:\Program.exe" and "C:\Program Files\Vostrel\vostrel.exe"
// stays second. Nothing when there is nothing to mend. Paths compare
// without regard to case, as Windows compares them.
std::optional<std::string> QuotedImagePath(std::string_view imagePath, std::string_view exePath);

// The failure actions given to a service that has none: restart a minute
// after each failure; the count of failures starts again after a day
// without one.
inline constexpr uint32_t kRestartDelayMs = 60'000;
inline constexpr uint32_t kFailureResetSeconds = 86'400;

// Mends the settings of the service this process runs as, saying on `log`
// what it changed and what it could not read or change. Does nothing when
// the process is not a service.
void MendServiceSettings(common::MessageSink& log);

}  // namespace vostrel::cmd
