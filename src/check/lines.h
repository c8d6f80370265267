// Reading the complete lines of a byte range of an open file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/os/file.h"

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

// Reads the lines of a byte range of an open file through a 64 KiB buffer
// and hands every line that ends with a line feed to a handler, without the
// carriage returns and line feeds at its end, bytes as they are. A line
// longer than kMaxLine is skipped and counted. A last piece without a line
// feed is left for a later read unless FlushLast is set. The file and the
// handler must outlive the reader; one reader serves one Read.
class LineReader {
 public:
  using Handler = std::function<void(std::string_view line)>;

  LineReader(const common::File& file, Handler handler) : file_(file), handler_(std::move(handler)) {}

  // The range starts inside a line found too long before: skip to its end.
  LineReader& StartInLongLine(bool inLongLine) {
    skipping_ = inLongLine;
    return *this;
  }
  // Hand on a last piece without a line feed too.
  LineReader& FlushLast(bool flush) {
    flushLast_ = flush;
    return *this;
  }
  // Lines with none of `needles` may be passed over without reaching the
  // handler: each needle is searched across the whole buffer and only the
  // lines around the hits are handed on (a line that spans two reads always
  // is). For handlers that ignore such lines anyway. `needles` must outlive
  // the reader.
  LineReader& PassOverLinesWithout(std::span<const std::string> needles);
  // Reading ends between two reads once `stop` is requested.
  LineReader& StopOn(std::stop_token stop) {
    stop_ = std::move(stop);
    return *this;
  }
  // Looked at after each read once a line was passed: reading ends where it
  // says so, and the position always moved on.
  LineReader& EndWhen(std::function<bool()> enough) {
    enough_ = std::move(enough);
    return *this;
  }

  LinesRead Read(int64_t from, int64_t to);

 private:
  // Hands on the lines of one buffer, read from the file at `at` - its size.
  void TakeLines(const char* p, const char* end, int64_t at);
  // The start of the line holding the first needle hit from `p`: every
  // complete line before it lacks every needle.
  const char* PassOver(const char* p, const char* end);
  void Hand(std::string_view line);

  const common::File& file_;
  Handler handler_;
  bool flushLast_ = false;
  std::span<const std::string> needles_;
  std::vector<size_t> rare_;  // which byte of each needle is looked for first
  // Where each needle is found next in the buffer (its end when nowhere),
  // looked for again only once reading has passed it.
  std::vector<const char*> next_;
  std::stop_token stop_;
  std::function<bool()> enough_;
  bool skipping_ = false;  // inside a line too long to keep
  std::string carry_;      // the start of a line that did not fit the buffer
  LinesRead out_;
};

}  // namespace vostrel::check
