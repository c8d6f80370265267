#include "check/utf16_lines.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/utf16.h"

namespace vostrel::check {

TextEncoding DetectEncoding(const common::File& file) {
  std::array<char, kUtf8MarkBytes> mark{};
  auto got = file.ReadAt(0, mark);
  if (!got || *got < static_cast<size_t>(kUtf16MarkBytes)) return TextEncoding::kBytes;
  const auto first = static_cast<unsigned char>(mark[0]), second = static_cast<unsigned char>(mark[1]);
  if (first == 0xFF && second == 0xFE) return TextEncoding::kUtf16Le;
  if (first == 0xFE && second == 0xFF) return TextEncoding::kUtf16Be;
  if (*got == mark.size() && first == 0xEF && second == 0xBB && static_cast<unsigned char>(mark[2]) == 0xBF) {
    return TextEncoding::kUtf8Marked;
  }
  return TextEncoding::kBytes;
}

char16_t Utf16LineReader::UnitAt(const std::string& bytes, size_t i) const {
  const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
  return static_cast<char16_t>(bigEndian_ ? (a << 8) | b : (b << 8) | a);
}

void Utf16LineReader::Hand(const std::string& bytes, size_t end) {
  std::u16string units;
  units.reserve(end / 2);
  for (size_t i = 0; i + 1 < end; i += 2) units.push_back(UnitAt(bytes, i));
  while (!units.empty() && units.back() == u'\r') units.pop_back();
  handler_(common::ToUtf8(units));
}

LinesRead Utf16LineReader::Read(int64_t from, int64_t to) {
  LinesRead out;
  out.inLongLine = skipping_;
  // Whole code units only: an odd last byte waits for its partner.
  to -= (to - from) % 2;
  std::string line;  // the bytes of the line being read, from `lineStart`
  int64_t lineStart = from;
  int64_t at = from;
  std::string buf(readSize_, '\0');
  bool readOnce = false;
  while (at < to) {
    if (stop_.stop_requested()) {
      out.stopped = true;
      break;
    }
    // Only once a line was passed, so that a cut always moves on.
    if (readOnce && (lineStart > from || skipping_) && enough_ && enough_()) {
      out.cutShort = true;
      break;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(buf.size())));
    auto got = file_.ReadAt(at, std::span(buf.data(), want));
    if (!got) {
      out.error = got.error();
      break;
    }
    const size_t n = *got - *got % 2;
    if (n == 0) break;  // the file is shorter than it was
    readOnce = true;
    for (size_t i = 0; i < n; i += 2) {
      const char16_t unit = UnitAt(buf, i);
      if (unit == u'\n') {
        if (skipping_) {
          skipping_ = false;
          ++out.longLines;
        } else {
          Hand(line, line.size());
        }
        line.clear();
        lineStart = at + static_cast<int64_t>(i) + 2;
        continue;
      }
      if (skipping_) continue;
      line.append(buf, i, 2);
      // The limit counts the file's bytes, as for any log file.
      if (line.size() > kMaxLine) {
        skipping_ = true;
        line.clear();
      }
    }
    at += static_cast<int64_t>(n);
  }
  // An unfinished line is read again, whole, by a later read; inside a line
  // too long to keep, reading goes on from where it stopped.
  out.position = skipping_ ? at : lineStart;
  out.inLongLine = skipping_;
  return out;
}

}  // namespace vostrel::check
