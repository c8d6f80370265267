// What the HTTPS senders put on the wire for one result: the query of a
// GET, the JSON body of a POST, and the Basic credentials.
#pragma once

#include <string>
#include <string_view>

#include "sender/result.h"

namespace vostrel::sender {

// The query "ObjectId=...&ParNum=...&Value=..." form-encoded.
std::string FormQuery(const Measurement& result);
// The JSON object {"ObjectId":"...","ParNum":n,"Value":"..."}.
std::string JsonBody(const Measurement& result);
// The text as a JSON string with HTML-safe escapes; invalid UTF-8 becomes
// \ufffd.
std::string JsonString(std::string_view text);
std::string Base64(std::string_view bytes);

}  // namespace vostrel::sender
