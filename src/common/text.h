// Small text helpers shared by the packages.
#pragma once

#include <string>
#include <string_view>

namespace vostrel::common {

// The text without leading and trailing white space (ASCII and the Unicode
// space characters).
std::string_view TrimSpace(std::string_view text);

// ASCII letters lower-cased, everything else unchanged.
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// The number of code points, each malformed byte counting as one.
size_t RuneCount(std::string_view text);

// Compares a text with an ASCII text under simple Unicode case folding.
bool EqualFoldAscii(std::string_view text, std::string_view ascii);

}  // namespace vostrel::common
