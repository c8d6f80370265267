/*
 * Expands a format string against a list of typed arguments. FormatList copies plain text, has
 * ParseConversion read what follows a '%', and passes the result with the next argument to
 * AppendArg, which checks the verb against the argument's kind before it writes. Integers are
 * written into a stack buffer by Integer and then aligned by Pad, while quoted text goes through
 * Quote and takes no width. Arguments are used strictly from left to right, and a mismatch leaves
 * a marker in the output instead of stopping the expansion.
 */
#include "common/format.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "common/utf8.h"

namespace vostrel::common {
namespace {

// Right-aligns to a width counted in bytes; longer input is written whole, never cut. With zero
// padding the minus sign has to come before the zeros: "-5" at width 4 becomes "-005", but "  -5"
// with spaces.
void Pad(std::string& out, std::string_view digits, int width, bool zero) {
  bool negative = !digits.empty() && digits[0] == '-';
  int pad = width - static_cast<int>(digits.size());
  if (pad <= 0) {
    out.append(digits);
    return;
  }
  if (zero) {
    if (negative) {
      out.push_back('-');
      digits.remove_prefix(1);
    }
    out.append(static_cast<size_t>(pad), '0');
  } else {
    out.append(static_cast<size_t>(pad), ' ');
  }
  out.append(digits);
}

// The returned view points into `buf`, so it is good only while the caller's buffer lives.
// Negative values come out as a sign and a magnitude, not as two's complement: -255 in base 16
// gives "-ff".
std::string_view Integer(const FormatArg& a, int base, bool upper, char* buf, size_t size) {
  std::to_chars_result r;
  if (a.kind() == FormatArg::Kind::kSigned) {
    r = std::to_chars(buf, buf + size, a.Int(), base);
  } else {
    r = std::to_chars(buf, buf + size, a.Uint(), base);
  }
  // to_chars writes hexadecimal letters in lower case only, so upper case is made afterwards; the
  // sign and the decimal digits are left alone.
  if (upper) {
    for (char* p = buf; p != r.ptr; ++p) {
      if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
    }
  }
  return {buf, static_cast<size_t>(r.ptr - buf)};
}

}  // namespace

// Characters that print nothing or move text around: C1 controls, the
// Unicode line and paragraph separators, format and direction controls,
// byte-order marks and noncharacters.
bool IsInvisible(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0xFFFE || c == 0xFFFF || (c >= 0xE0000 && c <= 0xE007F);
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t start = i;
      char32_t cp = DecodeUtf8(text, i);
      // The replacement character alone does not prove bad input: one properly encoded in the text
      // takes three bytes and is kept as it is. An advance of a single byte marks a malformed one,
      // whose raw value is shown.
      if (cp == kReplacement && i - start == 1) {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);  // not UTF-8
        out += buf;
      } else if (IsInvisible(cp)) {
        std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(cp));
        out += buf;
      } else {
        out.append(text.substr(start, i - start));
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        // Control bytes without a short escape, and DEL, are written in hexadecimal: 0x1b becomes
        // \x1b.
        if (c < 0x20 || c == 0x7f) {
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// One conversion after a '%': an optional 0, a width, the verb.
struct Conversion {
  bool zero = false;
  int width = 0;
  char verb = 0;
};

// Reads the conversion that starts at format[i] (just after the '%') and
// leaves i on its verb; none when the format ends first.
std::optional<Conversion> ParseConversion(std::string_view format, size_t& i) {
  Conversion conversion;
  // Reading format[i] is in range because FormatList treats a '%' at the very end as plain text.
  // Only the first 0 is the flag: "08" gives zero padding and width 8.
  if (format[i] == '0') {
    conversion.zero = true;
    ++i;
  }
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    conversion.width = conversion.width * 10 + (format[i] - '0');
    ++i;
  }
  if (i == format.size()) return std::nullopt;
  conversion.verb = format[i];
  return conversion;
}

// Appends `a` as the conversion asks; false when the verb does not fit the
// argument's kind (nothing is appended then).
bool AppendArg(std::string& out, const Conversion& conversion, const FormatArg& a) {
  const bool integral = a.kind() == FormatArg::Kind::kSigned || a.kind() == FormatArg::Kind::kUnsigned;
  // Ample for 64-bit values: even base 2 would need only 64 digits and a sign.
  char buf[72];
  switch (conversion.verb) {
    case 's':
      if (a.kind() == FormatArg::Kind::kBool) {
        // Text and booleans are padded with spaces even when the 0 flag is given.
        Pad(out, a.Bool() ? "true" : "false", conversion.width, false);
        return true;
      }
      if (a.kind() != FormatArg::Kind::kText) return false;
      Pad(out, a.Text(), conversion.width, false);
      return true;
    case 'q':
      if (a.kind() != FormatArg::Kind::kText) return false;
      out += Quote(a.Text());
      return true;
    case 'd':
      if (!integral) return false;
      Pad(out, Integer(a, 10, false, buf, sizeof buf), conversion.width, conversion.zero);
      return true;
    case 'X':
    case 'x':
      if (!integral) return false;
      Pad(out, Integer(a, 16, conversion.verb == 'X', buf, sizeof buf), conversion.width, conversion.zero);
      return true;
    case 'c':
      if (a.kind() != FormatArg::Kind::kChar) return false;
      out.push_back(a.Char());
      return true;
    default: return false;
  }
}

}  // namespace

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    ++i;
    if (format[i] == '%') {
      out.push_back('%');
      continue;
    }
    auto conversion = ParseConversion(format, i);
    // The format ended inside a conversion, as in "abc%05": the unfinished part is dropped, and
    // unused arguments are still marked below.
    if (!conversion) break;
    if (next == args.end()) {
      out += "%!";
      out.push_back(conversion->verb);
      out += "(MISSING)";
      continue;
    }
    // The argument is used up even when it does not fit, so later conversions keep their own: "%d
    // %s" with the texts "a" and "b" gives "%!d b".
    if (!AppendArg(out, *conversion, *next++)) {
      out += "%!";
      out.push_back(conversion->verb);
    }
  }
  // Each argument left over adds its own marker.
  for (; next != args.end(); ++next) out += "%!(EXTRA)";
  return out;
}

}  // namespace vostrel::common
