/*
 * Turns one measurement into the text a request carries, and credentials into Base64. FormQuery
 * and JsonBody join fixed key names to escaped values; FormEncode and JsonString do that escaping
 * byte by byte, and JsonString also checks UTF-8 sequences. The functions work on their arguments
 * alone and share no state, so calls need no order and no lock.
 */
#include "sender/http_encoding.h"

#include <cstdint>
#include <string>

#include "common/utf8.h"

namespace vostrel::sender {
namespace {

// Ranges are spelled out because isalnum would depend on the locale.
bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Works on bytes, so a UTF-8 character gives one escape per byte: C3 A9 becomes "%C3%A9". A
// literal '+' becomes "%2B" and so stays distinct from a space.
void FormEncode(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  size_t start = i;
  // A replacement character may also stand in the text itself, as three valid bytes; only one that
  // advanced a single byte means invalid input.
  return common::DecodeUtf8(s, i) == common::kReplacement && i - start == 1 ? 0 : i - start;
}

}  // namespace

std::string FormQuery(const Measurement& r, std::optional<int64_t> sent) {
  std::string out = "ObjectId=";
  FormEncode(out, r.objcode);
  out += "&ParNum=";
  FormEncode(out, std::to_string(r.parnum));
  if (sent) {
    out += "&Sent=";
    FormEncode(out, std::to_string(*sent));
    out += "&Time=";
    FormEncode(out, std::to_string(r.time));
  }
  out += "&Value=";
  FormEncode(out, r.value);
  return out;
}

std::string JsonString(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t len = Utf8Length(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
  return out;
}

std::string JsonBody(const Measurement& r, std::optional<int64_t> sent) {
  std::string out = "{\"ObjectId\":" + JsonString(r.objcode) + ",\"ParNum\":" + std::to_string(r.parnum) +
                    ",\"Value\":" + JsonString(r.value);
  if (sent) out += ",\"Sent\":" + std::to_string(*sent) + ",\"Time\":" + std::to_string(r.time);
  return out + "}";
}

std::string Base64(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for input shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==", "Ma"
  // becomes "TWE=".
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace vostrel::sender
