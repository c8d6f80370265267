/*
 * Cuts a byte range of a file into lines and hands them to the handler. Read fills one buffer
 * after another and TakeLines splits each at its line feeds, with PassOver first jumping over
 * lines that hold no needle. Two members carry state between buffers: carry_ holds the start of an
 * unfinished line, and skipping_ says that a too long line is being dropped. Within TakeLines the
 * position moves only past finished lines, so a later read can begin there.
 */
#include "check/lines.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/literal.h"

namespace vostrel::check {
namespace {

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

LineReader& LineReader::PassOverLinesWithout(std::span<const std::string> needles) {
  needles_ = needles;
  rare_.resize(needles.size());
  next_.resize(needles.size());
  for (size_t i = 0; i < needles.size(); ++i) rare_[i] = common::RarestByteIndex(needles[i]);
  return *this;
}

LinesRead LineReader::Read(int64_t from, int64_t to) {
  // An empty range returns the start and the long-line state just as they were given.
  out_ = LinesRead{from, skipping_, 0, false, false, std::nullopt};
  if (from >= to) return out_;
  // A quiet step adds a few lines: no more room than the range needs.
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kFileReadBuffer), to - from)));
  int64_t at = from;
  while (at < to) {
    if (stop_.stop_requested()) {
      out_.stopped = true;
      break;
    }
    // Only once a line was passed, so that a cut always moves on.
    if (at > from && (out_.position > from || skipping_) && enough_ && enough_()) {
      out_.cutShort = true;
      break;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), to - at));
    auto n = file_.ReadAt(at, std::span<char>(buf.data(), want));
    if (!n) {
      out_.error = n.error();
      return out_;
    }
    if (*n == 0) break;  // the file became shorter than the range
    at += static_cast<int64_t>(*n);
    TakeLines(buf.data(), buf.data() + *n, at);
  }
  if (skipping_) {
    // What was read of the long line is gone for good.
    out_.position = at;
    // The line was counted when it was dropped; the read that skips the rest of it does not count
    // it again.
    out_.inLongLine = true;
    return out_;
  }
  out_.inLongLine = false;
  if (flushLast_ && !carry_.empty() && !out_.stopped) {
    std::string_view last = carry_;
    if (last.back() == '\r') last.remove_suffix(1);
    handler_(last);
    // The position is a file offset, so a removed carriage return counts too: "ab\r" hands on two
    // bytes and moves by three.
    out_.position += static_cast<int64_t>(carry_.size());
  }
  return out_;
}

const char* LineReader::PassOver(const char* p, const char* end) {
  const char* until = end;
  for (size_t i = 0; i < needles_.size(); ++i) {
    // A hit at or after p is still the next one, and end means none is left in this buffer, so
    // neither is searched for again.
    if (next_[i] == nullptr || next_[i] < p) {
      size_t hit = common::FindLiteral(std::string_view(p, static_cast<size_t>(end - p)), needles_[i], rare_[i]);
      next_[i] = hit == std::string_view::npos ? end : p + hit;
    }
    until = std::min(until, next_[i]);
  }
  // Goes back from the earliest hit to the start of its line: in "aa\nbb\nxERR\n" the needle ERR
  // is found at 7, the last line feed before it is at 5, and reading goes on at 6.
  size_t lastNl = std::string_view(p, static_cast<size_t>(until - p)).rfind('\n');
  return lastNl == std::string_view::npos ? p : p + lastNl + 1;
}

void LineReader::TakeLines(const char* p, const char* end, int64_t at) {
  // The buffer is reused at the same address, so hits from the previous read would look valid.
  std::fill(next_.begin(), next_.end(), nullptr);
  // at is the file offset of end: with at 100 and q ten bytes before end, the position is 90.
  auto passed = [&](const char* q) { out_.position = at - (end - q); };
  while (p < end) {
    // A line begun in carry_ may hold a needle there or across the seam, so it is finished the
    // ordinary way first.
    if (!needles_.empty() && !skipping_ && carry_.empty()) {
      if (const char* q = PassOver(p, end); q != p) {
        p = q;
        passed(p);
        if (p == end) break;
      }
    }
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (skipping_) {
      if (nl == nullptr) break;
      skipping_ = false;
      p = nl + 1;
      passed(p);
      continue;
    }
    if (nl == nullptr) {
      carry_.append(p, static_cast<size_t>(end - p));
      if (carry_.size() > kMaxLine) {
        // Too long to keep: dropped, and the rest up to its line feed too.
        carry_.clear();
        skipping_ = true;
        ++out_.longLines;
      }
      break;
    }
    size_t len = static_cast<size_t>(nl + 1 - p);
    if (carry_.empty()) {
      Hand(std::string_view(p, len));
    } else if (carry_.size() + len - 1 > kMaxLine) {
      carry_.clear();
      ++out_.longLines;
    } else {
      carry_.append(p, len);
      Hand(carry_);
      carry_.clear();
    }
    p = nl + 1;
    passed(p);
  }
}

void LineReader::Hand(std::string_view line) {
  // The line still has its line feed here, so the subtraction cannot wrap around.
  if (line.size() - 1 > kMaxLine) {
    ++out_.longLines;
  } else {
    handler_(TrimLineEnd(line));
  }
}

}  // namespace vostrel::check
