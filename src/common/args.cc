#include "common/args.h"

#include <cstdint>

namespace vostrel::common {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i.
// A malformed byte stands for itself (it can never equal an ASCII letter).
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len <= 1 || i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return len == 1 ? b0 : 0xFFFD;
  }
  uint32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<size_t>(len);
  return cp;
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

bool isParam(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

bool EqualFoldAscii(std::string_view text, std::string_view ascii) {
  size_t i = 0;
  for (char a : ascii) {
    if (i == text.size()) return false;
    if (FoldToAscii(NextCodePoint(text, i)) != static_cast<unsigned char>(LowerAscii(a))) return false;
  }
  return i == text.size();
}

std::string Args::Value(std::string_view name) const {
  for (size_t len = name.size(); len >= 1; --len) {
    std::string_view prefix = name.substr(0, len);
    for (std::string_view dashes : {"-", "--"}) {
      std::string candidate(dashes);
      candidate.append(prefix);
      for (size_t i = 0; i < args_.size(); ++i) {
        if (!EqualFoldAscii(args_[i], candidate)) continue;
        std::string value;
        for (size_t j = i + 1; j < args_.size() && !isParam(args_[j]); ++j) {
          if (j > i + 1) value.push_back(' ');
          value.append(Trim(args_[j]));
        }
        if (i + 1 == args_.size() || isParam(args_[i + 1])) return "true";
        return std::string(Trim(value));
      }
    }
  }
  return {};
}

}  // namespace vostrel::common
