/*
 * Finds options by any prefix of their names: Value reads the words after an option, and Unknown
 * picks out the option words that fit no name.
 */
#include "cmd/args.h"

#include "common/text.h"

namespace vostrel::cmd {

bool IsParam(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

std::string Args::Value(std::string_view name) const {
  // Longest prefix first, so "-c a -cfg b" gives "b" for cfg. Of two equal words, the earlier one
  // in the list is used.
  for (size_t len = name.size(); len >= 1; --len) {
    std::string_view prefix = name.substr(0, len);
    for (std::string_view dashes : {"-", "--"}) {
      std::string candidate(dashes);
      candidate.append(prefix);
      for (size_t i = 0; i < args_.size(); ++i) {
        if (!common::EqualFoldAscii(args_[i], candidate)) continue;
        std::string value;
        for (size_t j = i + 1; j < args_.size() && !IsParam(args_[j]); ++j) {
          if (j > i + 1) value.push_back(' ');
          value.append(common::TrimSpace(args_[j]));
        }
        // Decided by position, not by the joined text: an argument given as "" counts as a value
        // and returns empty, not "true".
        if (i + 1 == args_.size() || IsParam(args_[i + 1])) return "true";
        return std::string(common::TrimSpace(value));
      }
    }
  }
  return {};
}

std::vector<std::string> Args::Unknown(std::span<const std::string_view> names) const {
  std::vector<std::string> unknown;
  for (const std::string& arg : args_) {
    if (!IsParam(arg)) continue;
    std::string_view word(arg);
    word.remove_prefix(word.starts_with("--") ? 2 : 1);
    bool known = false;
    for (std::string_view name : names) {
      // A bare "--" leaves an empty word, which would otherwise pass as a prefix of the first
      // name.
      if (!word.empty() && word.size() <= name.size() && common::EqualFoldAscii(word, name.substr(0, word.size()))) {
        known = true;
        break;
      }
    }
    if (!known) unknown.push_back(arg);
  }
  return unknown;
}

}  // namespace vostrel::cmd
