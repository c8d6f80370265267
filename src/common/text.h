// Small text helpers shared by the packages.
#pragma once

#include <string>
#include <string_view>

namespace vostrel::common {

// The text without leading and trailing white space (ASCII and the Unicode
// space characters).
std::string_view TrimSpace(std::string_view text);

// ASCII letters lower-cased, everything else unchanged.
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// The number of code points, each malformed byte counting as one.
size_t RuneCount(std::string_view text);

// The text as one line of a log: line feeds, carriage returns and the other
// ASCII control characters but the tab written as \n, \r and \xNN, so that
// no name the agent quotes (a file name, a command's output) can begin a
// line of its own. Unchanged, and not copied, when there is none.
std::string_view OneLine(std::string_view text, std::string& storage);

// How much of a text from outside (a command, a path, a regexp, a value)
// a message quotes: a configured megabyte must not become a megabyte of
// message log at every step.
inline constexpr size_t kQuotedTextLimit = 1024;

// The text when it is at most `limit` bytes long; otherwise its first
// bytes (never half a UTF-8 character) and "...(N more bytes)".
std::string Excerpt(std::string_view text, size_t limit = kQuotedTextLimit);

// Compares a text with an ASCII text under simple Unicode case folding.
bool EqualFoldAscii(std::string_view text, std::string_view ascii);

// The text with every run of white space (Unicode's, in UTF-8) replaced by
// one blank, and none at its ends.
std::string CollapseSpace(std::string_view text);

}  // namespace vostrel::common
