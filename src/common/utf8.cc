/*
 * Decodes by the length the lead byte announces, and on any fault moves on by a single byte, so a
 * good character right after a broken one is still found. The caller must keep i below s.size(),
 * since the first byte is read without a check.
 */
#include "common/utf8.h"

namespace vostrel::common {

char32_t DecodeUtf8(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  // C0 and C1 could only start overlong forms, and F5 and above only values past U+10FFFF, so they
  // have no length.
  size_t len = b0 < 0x80                    ? 1
               : (b0 >= 0xC2 && b0 <= 0xDF) ? 2
               : (b0 >> 4) == 0xE           ? 3
               : (b0 >= 0xF0 && b0 <= 0xF4) ? 4
                                            : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Needs the whole value: E0 80 80 has the right shape but decodes to 0, an overlong form.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

bool IsUnicodeSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace vostrel::common
