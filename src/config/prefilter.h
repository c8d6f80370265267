// What a regular expression requires of any text it matches, found once at
// validation, so that the line rules can skip lines that cannot match with a
// fast substring search instead of running the expression.
#pragma once

#include <string>
#include <string_view>

namespace vostrel::config {

// A literal that every match of `pattern` (RE2 syntax, default options)
// contains, or empty text when none can be proven. Conservative: it gives up
// on alternations, flags, escapes it does not know and anything optional.
std::string RequiredLiteral(std::string_view pattern);

// True when `pattern` is one group around a plain ASCII literal, as
// "(ERROR)": its leftmost match and group are the literal's first
// occurrence, which a substring search finds without the expression.
bool IsLiteralGroup(std::string_view pattern);

}  // namespace vostrel::config
