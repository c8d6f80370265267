// Number conventions shared by the whole agent: which texts are valid
// parameter values, how texts are read as 32-bit numbers, and how results
// are written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vostrel::common {

// True when the whole text is an optional sign and 1 to 9 digits, or an
// optional sign, up to 9 digits, a point and up to 2 digits. Not trimmed.
bool IsParval(std::string_view text);

// Reads a trimmed text as a 32-bit float, correctly rounded from the text:
// decimal with optional exponent, underscores between digits, hexadecimal
// mantissa with a binary exponent ("0x1p-2"), inf, infinity and nan in any
// case. Fails on other texts and on magnitudes beyond the 32-bit range; too
// small magnitudes become 0 (with their sign).
Result<float> ParseFloat(std::string_view text);

// The whole text as a base-10 signed 64-bit integer ("-" allowed, no "+",
// no blanks); none otherwise.
std::optional<int64_t> ParseInt64(std::string_view text);

// The value with exactly two decimals, its exact binary value rounded to the
// hundredth with ties to even; "NaN", "+Inf" and "-Inf" for the specials.
std::string FormatResult(float value);

}  // namespace vostrel::common
