// Printf-like formatting of the agent's message texts, for the compilers
// that have no std::format yet. Conversions: %s text (also an Error's
// message, and true/false), %d integer, %c character, %q text quoted with
// escapes (for text from outside the agent: it cannot forge a line or hide
// a character), %X and %x hexadecimal, with an optional 0 flag and width
// (%02d, %08X), and %% for a percent sign.
//
// An argument that does not suit its verb, or a missing one, is written as
// "%!v" so that a wrong call shows up in the text instead of crashing.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.h"

namespace vostrel::common {

class FormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kText, kBool, kChar };

  template <class T>
    requires(std::integral<T> && std::is_signed_v<T> && !std::same_as<T, char>)
  FormatArg(T v) : kind_(Kind::kSigned), signed_(v) {}
  template <class T>
    requires(std::integral<T> && std::is_unsigned_v<T> && !std::same_as<T, bool>)
  FormatArg(T v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatArg(bool v) : kind_(Kind::kBool), flag_(v) {}
  FormatArg(char v) : kind_(Kind::kChar), character_(v) {}
  FormatArg(std::string_view v) : kind_(Kind::kText), text_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::kText), text_(v) {}
  FormatArg(const char* v) : kind_(Kind::kText), text_(v) {}
  FormatArg(const Error& e) : kind_(Kind::kText), text_(e.Message()) {}

  Kind kind() const { return kind_; }
  int64_t Int() const { return signed_; }
  uint64_t Uint() const { return unsigned_; }
  std::string_view Text() const { return text_; }
  bool Bool() const { return flag_; }
  char Char() const { return character_; }

 private:
  Kind kind_;
  // NOLINTBEGIN(readability-identifier-naming): private, as members of an anonymous union
  union {
    int64_t signed_;
    uint64_t unsigned_;
    bool flag_;
    char character_;
  };
  // NOLINTEND(readability-identifier-naming)
  std::string_view text_;
};

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

// The text in double quotes, with backslash escapes for double quotes,
// backslashes and non-printable characters (as %q writes it).
std::string Quote(std::string_view text);

template <class T>
int ErrnoOf(const T&) {
  return 0;
}
inline int ErrnoOf(const Error& e) { return e.Errno(); }

// An error whose message is the formatted text; a wrapped cause's errno is
// kept too.
template <class... Args>
Error FormatError(std::string_view format, const Args&... args) {
  int err = 0;
  ((err = err ? err : ErrnoOf(args)), ...);
  return Error(FormatList(format, {FormatArg(args)...}), err);
}

}  // namespace vostrel::common
