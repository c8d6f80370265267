// The command-line arguments and the option lookup shared by the entry and
// the service wrapper.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::cmd {

// True when the argument is an option word: longer than one character and
// starting with "-". Every other argument is a value.
bool IsParam(std::string_view argument);

class Args {
 public:
  // `list` holds the process arguments without the program's own path.
  explicit Args(std::vector<std::string> list) : args_(std::move(list)) {}

  // The value of option `name`: the arguments after its word up to the next
  // option word, trimmed and joined by one blank; "true" when the option has
  // no value; empty when it is not given. Any prefix of the name, after "-"
  // or "--", in any letter case, names the option; a longer form wins over a
  // shorter one wherever it stands.
  std::string Value(std::string_view name) const;

  // The option words that name none of `names` in any accepted form, in the
  // order given.
  std::vector<std::string> Unknown(std::span<const std::string_view> names) const;

  const std::vector<std::string>& List() const { return args_; }

 private:
  std::vector<std::string> args_;
};

}  // namespace vostrel::cmd
