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

}  // namespace vostrel::config
