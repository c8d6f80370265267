// Finding a literal in a large text: memchr for its byte that is least
// likely in log lines and command output, then a compare around each hit.
// Searching for the first byte instead stops at every "t" of a text when
// looking for "took ".
#pragma once

#include <cstddef>
#include <string_view>

namespace vostrel::common {

// The index of the byte of `literal` to look for first (0 when empty).
size_t RarestByteIndex(std::string_view literal);

// Where `literal` first occurs in `text`, npos when it does not; `rare`
// comes from RarestByteIndex(literal). An empty literal is found at 0.
size_t FindLiteral(std::string_view text, std::string_view literal, size_t rare);

}  // namespace vostrel::common
