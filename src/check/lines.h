// Reading the complete lines of a byte range of an open file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace vostrel::check {

struct LinesRead {
  // Just after the last line handed on; the start of an unfinished line.
  int64_t position = 0;
  std::optional<common::Error> error;
};

// Hands every line of [from, to) that ends with a line feed to `handler`,
// without the carriage returns and line feeds at its end, reading through a
// 64 KiB buffer (lines may be longer). A last piece without a line feed is
// left for later unless `flushLast` is set. Bytes are handed on as they are.
LinesRead readLines(const common::File& file, int64_t from, int64_t to, bool flushLast,
                    const std::function<void(std::string_view)>& handler);

inline constexpr size_t kFileReadBuffer = 64 * 1024;

}  // namespace vostrel::check
