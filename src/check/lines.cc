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

LinesRead readLines(const common::File& file, int64_t from, int64_t to, bool flushLast,
                    const std::function<void(std::string_view)>& handler, bool inLongLine, std::stop_token stop,
                    std::span<const std::string> needles, const std::function<bool()>& enough) {
  LinesRead out{from, inLongLine, 0, false, false, std::nullopt};
  if (from >= to) return out;
  // A quiet step adds a few lines: no more room than the range needs.
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kFileReadBuffer), to - from)));
  // Where each needle is found next in the buffer (its end when nowhere),
  // looked for again only once reading has passed it.
  std::vector<const char*> next(needles.size());
  std::vector<size_t> rare(needles.size());
  for (size_t i = 0; i < needles.size(); ++i) rare[i] = common::RarestByteIndex(needles[i]);
  // The start of a line that did not fit into the buffer.
  std::string carry;
  bool skipping = inLongLine;
  int64_t at = from;
  while (at < to) {
    if (stop.stop_requested()) {
      out.stopped = true;
      break;
    }
    if (at > from && enough && enough()) {
      out.cutShort = true;
      break;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), to - at));
    auto n = file.ReadAt(at, std::span<char>(buf.data(), want));
    if (!n) {
      out.error = n.error();
      return out;
    }
    if (*n == 0) break;  // the file became shorter than the range
    at += static_cast<int64_t>(*n);
    const char* p = buf.data();
    const char* end = p + *n;
    std::fill(next.begin(), next.end(), nullptr);
    while (p < end) {
      if (!needles.empty() && !skipping && carry.empty()) {
        // Every complete line before the one holding the first hit lacks
        // every needle: passed over in one step, without looking at each.
        const char* until = end;
        for (size_t i = 0; i < needles.size(); ++i) {
          if (next[i] == nullptr || next[i] < p) {
            size_t hit = common::FindLiteral(std::string_view(p, static_cast<size_t>(end - p)), needles[i], rare[i]);
            next[i] = hit == std::string_view::npos ? end : p + hit;
          }
          until = std::min(until, next[i]);
        }
        size_t lastNl = std::string_view(p, static_cast<size_t>(until - p)).rfind('\n');
        if (lastNl != std::string_view::npos) {
          p += lastNl + 1;
          out.position = at - (end - p);
          if (p == end) break;
        }
      }
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (skipping) {
        if (nl == nullptr) {
          p = end;
          break;
        }
        skipping = false;
        p = nl + 1;
        out.position = at - (end - p);
        continue;
      }
      if (nl == nullptr) {
        carry.append(p, static_cast<size_t>(end - p));
        if (carry.size() > kMaxLine) {
          // Too long to keep: dropped, and the rest up to its line feed too.
          carry.clear();
          skipping = true;
          ++out.longLines;
        }
        break;
      }
      size_t len = static_cast<size_t>(nl + 1 - p);
      if (carry.empty()) {
        if (len - 1 > kMaxLine) {
          ++out.longLines;
        } else {
          handler(TrimLineEnd(std::string_view(p, len)));
        }
      } else if (carry.size() + len - 1 > kMaxLine) {
        carry.clear();
        ++out.longLines;
      } else {
        carry.append(p, len);
        handler(TrimLineEnd(carry));
        carry.clear();
      }
      p = nl + 1;
      out.position = at - (end - p);
    }
  }
  if (skipping) {
    // What was read of the long line is gone for good.
    out.position = at;
    out.inLongLine = true;
    return out;
  }
  out.inLongLine = false;
  if (flushLast && !carry.empty() && !out.stopped) {
    std::string_view last = carry;
    if (last.back() == '\r') last.remove_suffix(1);
    handler(last);
    out.position += static_cast<int64_t>(carry.size());
  }
  return out;
}

}  // namespace vostrel::check
