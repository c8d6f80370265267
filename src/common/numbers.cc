#include "common/numbers.h"

#include <re2/re2.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/format.h"

namespace vostrel::common {
namespace {

const RE2& IntegerPattern() {
  static const RE2 kPattern(R"(^[+-]?\d{1,9}$)");
  return kPattern;
}

const RE2& DecimalPattern() {
  static const RE2 kPattern(R"(^[+-]?\d{0,9}\.\d{0,2}$)");
  return kPattern;
}

// Compiled when the program starts, not at the first call.
[[maybe_unused]] const bool kPatternsReady = IntegerPattern().ok() && DecimalPattern().ok();

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

bool EqualFold(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Copies the digits starting at s[i] into out, dropping underscores that
// stand between two digits (or, with `afterPrefix`, between a base prefix
// and a digit). Returns false on a misplaced underscore.
bool CopyDigits(std::string_view s, size_t& i, bool hex, bool afterPrefix, std::string& out, size_t& count) {
  bool prevDigit = afterPrefix;
  while (i < s.size()) {
    char c = s[i];
    if (IsDigit(c, hex)) {
      out.push_back(c);
      ++count;
      prevDigit = true;
    } else if (c == '_') {
      if (!prevDigit || i + 1 >= s.size() || !IsDigit(s[i + 1], hex)) return false;
      prevDigit = false;
    } else {
      break;
    }
    ++i;
  }
  return true;
}

// Rewrites the number into the plain form that std::from_chars reads (no
// sign, no base prefix, no underscores). Returns false when the text is not
// a number of the accepted syntax.
bool Normalize(std::string_view s, std::string& out, bool& hex) {
  size_t i = 0;
  hex = false;
  bool prefix = false;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = true;
    prefix = true;
    i = 2;
  }
  size_t digits = 0;
  if (!CopyDigits(s, i, hex, prefix, out, digits)) return false;
  if (i < s.size() && s[i] == '.') {
    out.push_back('.');
    ++i;
    if (i < s.size() && s[i] == '_') return false;
    if (!CopyDigits(s, i, hex, false, out, digits)) return false;
  }
  if (digits == 0) return false;
  bool hasExponent = false;
  if (i < s.size() && (hex ? (s[i] == 'p' || s[i] == 'P') : (s[i] == 'e' || s[i] == 'E'))) {
    hasExponent = true;
    out.push_back(hex ? 'p' : 'e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.push_back(s[i++]);
    if (i < s.size() && s[i] == '_') return false;
    size_t expDigits = 0;
    if (!CopyDigits(s, i, false, false, out, expDigits) || expDigits == 0) return false;
  }
  // A hexadecimal mantissa needs its binary exponent.
  if (hex && !hasExponent) return false;
  return i == s.size();
}

// Tells overflow from underflow after from_chars reported a range error.
bool Overflows(const std::string& plain, bool hex) {
  std::string text = hex ? "0x" + plain : plain;
  errno = 0;
  long double v = std::strtold(text.c_str(), nullptr);
  return std::fabs(v) >= 1.0L;
}

}  // namespace

bool IsParval(std::string_view text) {
  if (text.empty()) return false;
  re2::StringPiece piece(text.data(), text.size());
  return RE2::FullMatch(piece, IntegerPattern()) || RE2::FullMatch(piece, DecimalPattern());
}

Result<float> ParseFloat(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  auto invalid = [&] { return Fail(Format("parse float %q: invalid syntax", text)); };
  if (s.empty()) return invalid();

  bool negative = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    return negative ? -HUGE_VALF : HUGE_VALF;
  }
  if (EqualFold(body, "nan")) return std::nanf("");

  std::string plain;
  plain.reserve(body.size());
  bool hex = false;
  if (!Normalize(body, plain, hex)) return invalid();

  float value = 0;
  auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
  auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value, fmt);
  if (ec == std::errc::result_out_of_range) {
    if (Overflows(plain, hex)) return Fail(Format("parse float %q: value out of range", text));
    value = 0;
  } else if (ec != std::errc() || ptr != plain.data() + plain.size()) {
    return invalid();
  }
  return negative ? -value : value;
}

std::string FormatResult(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The widest float (3.4e38) needs 39 digits before the point. The C
  // library's conversion rounds the exact binary value, ties to even, as
  // std::to_chars does, and its code is shared with every other process
  // where to_chars would bring 100 KB of tables of its own. The agent never
  // changes the C locale, so the point is a point.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vostrel::common
