// The GET query and the JSON body of the HTTPS sender: the query holds only
// unreserved characters, "+", "%", "=" and "&"; the JSON body is valid UTF-8
// with no raw control character, "<", ">" or "&".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf16.h"
#include "sender/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.size() / 2;
  sender::Measurement r{std::string(text.substr(0, cut)), static_cast<int64_t>(size) - 7, std::string(text.substr(cut)),
                        "", ""};
  for (char c : sender::FormQuery(r)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == '~' || c == '+' || c == '%' || c == '=' || c == '&';
    if (!ok) std::abort();
  }
  std::string body = sender::JsonBody(r);
  for (unsigned char c : body) {
    if (c < 0x20 || c == '<' || c == '>' || c == '&') std::abort();
  }
  // Valid UTF-8: a round trip through UTF-16 leaves it unchanged.
  auto wide = common::ToUtf16(body);
  if (!wide || common::ToUtf8(*wide) != body) std::abort();
  return 0;
}
