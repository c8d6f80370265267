// Log files written in UTF-16 (many Windows programs write them so, with a
// byte-order mark): their lines converted to UTF-8, so rules written in
// ASCII or UTF-8 match them.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "check/lines.h"
#include "common/os/file.h"

namespace vostrel::check {

enum class TextEncoding { kBytes, kUtf8Marked, kUtf16Le, kUtf16Be };

// The encoding a file's first bytes declare: UTF-16 with its byte-order
// mark (FF FE little-endian, FE FF big-endian), UTF-8 with one (EF BB BF,
// as .NET and PowerShell write it), else bytes as they are.
TextEncoding DetectEncoding(const common::File& file);

inline constexpr int64_t kUtf16MarkBytes = 2;
inline constexpr int64_t kUtf8MarkBytes = 3;

// Reads the lines of the byte range [from, to) of a UTF-16 file, which
// starts after the byte-order mark on a code unit, and hands each line that
// ends with a line feed to `handler` in UTF-8, without its line feed and
// the carriage returns before it (an unpaired surrogate becomes U+FFFD).
// What LineReader does for bytes it does here: a last piece without a line
// feed is left for a later read, a line over kMaxLine bytes is skipped
// and counted, `stop` ends between two reads, `enough` after a read.
class Utf16LineReader {
 public:
  Utf16LineReader(const common::File& file, bool bigEndian, LineReader::Handler handler)
      : file_(file), bigEndian_(bigEndian), handler_(std::move(handler)) {}

  Utf16LineReader& StartInLongLine(bool inLongLine) {
    skipping_ = inLongLine;
    return *this;
  }
  Utf16LineReader& StopOn(std::stop_token stop) {
    stop_ = std::move(stop);
    return *this;
  }
  Utf16LineReader& EndWhen(std::function<bool()> enough) {
    enough_ = std::move(enough);
    return *this;
  }
  // How much one read takes; even, 64 KiB unless a test says otherwise.
  Utf16LineReader& ReadSize(size_t bytes) {
    readSize_ = bytes & ~size_t{1};
    return *this;
  }

  LinesRead Read(int64_t from, int64_t to);

 private:
  char16_t UnitAt(const std::string& bytes, size_t i) const;
  void Hand(const std::string& bytes, size_t end);

  const common::File& file_;
  bool bigEndian_;
  LineReader::Handler handler_;
  std::stop_token stop_;
  std::function<bool()> enough_;
  size_t readSize_ = kFileReadBuffer;
  bool skipping_ = false;
};

}  // namespace vostrel::check
