/*
 * Trims, folds, counts, escapes and shortens byte strings read as UTF-8. The functions that need
 * whole characters walk the text with DecodeUtf8, which moves on by at least one byte per call, so
 * their loops also end on malformed input. No state is kept between calls. TrimSpace returns a
 * view into its argument, and OneLine a view into its argument or the caller's storage, so these
 * must outlive the result.
 */
#include "common/text.h"

#include <cstdint>

#include "common/utf8.h"

namespace vostrel::common {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence that ends at s[end-1], or 0 if malformed.
size_t LastSequence(std::string_view s, size_t end) {
  // Needs end > 0. Steps back over at most three continuation bytes, then decodes forward to see
  // whether the sequence really stops at `end`: a letter followed by C2 A0, with end 3, gives
  // start 1 and length 2.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t i = start;
  DecodeUtf8(s, i);
  return i == end ? end - start : 0;
}

// Simple case folding of the code points that fold onto ASCII letters. Only
// KELVIN SIGN and LATIN SMALL LETTER LONG S fold from outside ASCII.
uint32_t FoldToAscii(uint32_t cp) {
  if (cp < 0x80) return static_cast<uint32_t>(LowerAscii(static_cast<char>(cp)));
  if (cp == 0x212A) return 'k';
  if (cp == 0x017F) return 's';
  return cp;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t i = begin;
    if (!IsUnicodeSpace(DecodeUtf8(text, i))) break;
    begin = i;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t len = LastSequence(text, end);
    if (len == 0) break;
    size_t i = end - len;
    if (!IsUnicodeSpace(DecodeUtf8(text, i))) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) DecodeUtf8(text, i);
  return count;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualFoldAscii(std::string_view text, std::string_view ascii) {
  // Every code point that folds onto an ASCII letter takes one to three bytes.
  if (text.size() < ascii.size() || text.size() > 3 * ascii.size()) return false;
  size_t i = 0;
  for (char a : ascii) {
    // The size test above does not rule this out: KELVIN SIGN alone is three bytes, as long as
    // "kab", and is used up after the "k".
    if (i == text.size()) return false;
    auto c = static_cast<unsigned char>(text[i]);
    uint32_t folded;
    if (c < 0x80) {
      folded = static_cast<unsigned char>(LowerAscii(static_cast<char>(c)));
      ++i;
    } else {
      folded = FoldToAscii(DecodeUtf8(text, i));
    }
    if (folded != static_cast<unsigned char>(LowerAscii(a))) return false;
  }
  return i == text.size();
}

std::string_view OneLine(std::string_view text, std::string& storage) {
  auto isControl = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
  size_t first = 0;
  while (first < text.size() && !isControl(static_cast<unsigned char>(text[first]))) ++first;
  if (first == text.size()) return text;
  static const char kHex[] = "0123456789abcdef";
  // `text` must not be a view of `storage`, which is overwritten here while the rest of `text` is
  // still to be read.
  storage.assign(text.substr(0, first));
  for (size_t i = first; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!isControl(c)) {
      storage.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      storage += "\\n";
    } else if (c == '\r') {
      storage += "\\r";
    } else {
      storage += "\\x";
      // High half of the byte first: 0x1B is written as \x1b.
      storage.push_back(kHex[c >> 4]);
      storage.push_back(kHex[c & 15]);
    }
  }
  return storage;
}

std::string CollapseSpace(std::string_view text) {
  std::string out;
  bool pendingBlank = false;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t cp = DecodeUtf8(text, i);
    if (IsUnicodeSpace(cp)) {
      // Stays false while nothing has been written, which drops leading white space; trailing
      // white space is dropped because a pending blank is written only before a next character.
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out.push_back(' ');
    pendingBlank = false;
    // Copies the source bytes, not the decoded character, so malformed bytes pass through
    // unchanged.
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::string Excerpt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte cut off, and a continuation byte there means the cut splits a
  // character. With limit 2, "a" followed by the two bytes of U+00E9 is cut back to "a...(2 more
  // bytes)".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...(" + std::to_string(text.size() - end) + " more bytes)";
}

}  // namespace vostrel::common
