// Conversions between the agent's UTF-8 texts and the UTF-16 texts of the
// Windows interfaces.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vostrel::common {

// Fails when the text holds a NUL character, which a NUL-terminated UTF-16
// text cannot carry. Malformed UTF-8 becomes U+FFFD.
Result<std::u16string> ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);

}  // namespace vostrel::common
