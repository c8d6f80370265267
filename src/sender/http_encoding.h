// What the HTTPS senders put on the wire for one result: the query of a
// GET, the JSON body of a POST, and the Basic credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sender/result.h"

namespace vostrel::sender {

// The query "ObjectId=...&ParNum=...&Value=..." form-encoded. With `sent`
// (the Unix second the request is made) it also carries when the value was
// measured: "ObjectId=...&ParNum=...&Sent=...&Time=...&Value=...".
std::string FormQuery(const Measurement& result, std::optional<int64_t> sent = std::nullopt);
// The JSON object {"ObjectId":"...","ParNum":n,"Value":"..."}, with `sent`
// followed by "Sent":s,"Time":t.
std::string JsonBody(const Measurement& result, std::optional<int64_t> sent = std::nullopt);
// The text as a JSON string with HTML-safe escapes; invalid UTF-8 becomes
// \ufffd.
std::string JsonString(std::string_view text);
std::string Base64(std::string_view bytes);

}  // namespace vostrel::sender
