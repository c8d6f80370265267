// Windows passes a command line, not an argument list: each program splits
// it again the way CommandLineToArgvW does. These build a command line that
// splits back into exactly the given words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vostrel::common {

// One word, quoted when it holds a blank, tab, line break or quote, or is
// empty (or always, with `always`); backslashes are doubled only where they
// precede a quote.
std::string QuoteArgument(std::string_view word, bool always = false);

// The words quoted and joined by blanks.
std::string JoinCommandLine(const std::vector<std::string>& words, bool quoteAll = false);

}  // namespace vostrel::common
