// Helpers for the Windows bindings only: UTF-8 paths as wide strings and
// Windows error codes as the agent's errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vostrel::common {

// Text (a command line, a name) as UTF-16 for the W functions, unchanged.
Result<std::wstring> WideText(std::string_view text);

// The same, empty for text that is not valid UTF-8 (it then names no
// program, file or setting).
std::wstring WideOrEmpty(std::string_view text);

// UTF-16 from a W function as UTF-8.
std::string NarrowText(std::wstring_view text);

// The path as a NUL-terminated UTF-16 string for the W functions; from 248
// characters on in the extended-length form ("\\?\C:\...", absolute and
// normalised), which only paths may take.
Result<std::wstring> WidePath(std::string_view path);

// The full path of the running program; empty when Windows cannot say.
std::wstring ExecutablePath();

// The system's text for a Windows error code, without the final period and
// line break ("The system cannot find the file specified").
std::string WindowsErrorText(uint32_t code);

// "<op> <path>: <system text>"; not-found, access and exists codes keep
// their errno meaning for callers that tell them apart.
Error WindowsError(std::string_view op, std::string_view path, uint32_t code);

}  // namespace vostrel::common
