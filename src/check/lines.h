// Reading the complete lines of a byte range of an open file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <stop_token>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace vostrel::check {

struct LinesRead {
  // Just after the last line handed on; the start of an unfinished line,
  // or where reading stopped inside a line too long to keep.
  int64_t position = 0;
  // Reading ended inside a too long line: the next read starts by skipping
  // to its end.
  bool inLongLine = false;
  // Lines longer than kMaxLine that were skipped (counted where they end
  // or where reading stopped).
  int64_t longLines = 0;
  // A stop was requested before the range was read to its end.
  bool stopped = false;
  // `enough` ended the reading before the range's end.
  bool cutShort = false;
  std::optional<common::Error> error;
};

inline constexpr size_t kFileReadBuffer = 64 * 1024;
// A line may be this long; a longer one is skipped, as for command output.
inline constexpr size_t kMaxLine = 1024 * 1024;

// Hands every line of [from, to) that ends with a line feed to `handler`,
// without the carriage returns and line feeds at its end, reading through a
// 64 KiB buffer (lines up to kMaxLine; longer ones are skipped). A last
// piece without a line feed is left for later unless `flushLast` is set.
// `inLongLine` starts by skipping to the end of a line found too long
// before. Bytes are handed on as they are. Looks at `stop` between reads,
// and at `enough` after each read: reading ends where it says so, once at
// least one read was made.
//
// With `needles`, lines that contain none of them may be passed over
// without reaching the handler: each needle is searched across the whole
// buffer and only the lines around the hits are handed on (a line that
// spans two reads is always handed on). For handlers that ignore such lines
// anyway.
LinesRead readLines(const common::File& file, int64_t from, int64_t to, bool flushLast,
                    const std::function<void(std::string_view)>& handler, bool inLongLine = false,
                    std::stop_token stop = {}, std::span<const std::string> needles = {},
                    const std::function<bool()>& enough = nullptr);

}  // namespace vostrel::check
