#include "common/error.h"

#include <cstring>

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

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text;
}

}  // namespace vostrel::common
