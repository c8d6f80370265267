/*
 * Builds the error of a failed system call, leaving out the path and its space when the path is
 * empty.
 */
#include "common/error.h"

namespace vostrel::common {

Error Error::FromErrno(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op);
  if (!path.empty()) {
    text.push_back(' ');
    text.append(path);
  }
  text.append(": ");
  text.append(ErrnoText(err));
  return Error(std::move(text), err);
}

}  // namespace vostrel::common
