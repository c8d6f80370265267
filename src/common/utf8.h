// Decoding UTF-8 one character at a time, as every text reader of the agent
// does it.
#pragma once

#include <string_view>

namespace vostrel::common {

inline constexpr char32_t kReplacement = 0xFFFD;

// The character at s[i], advancing i past it. A byte that does not start a
// valid sequence (overlong forms, surrogates and values above U+10FFFF
// included) gives U+FFFD and advances by one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i);

// Blanks, tabs, line breaks and the other Unicode white-space characters.
bool IsUnicodeSpace(char32_t cp);

}  // namespace vostrel::common
