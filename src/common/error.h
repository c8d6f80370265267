// The one error type of the agent: a message, optionally built around the
// message of a cause (common::FormatError keeps the cause's errno).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vostrel::common {

class Error {
 public:
  explicit Error(std::string message, int err = 0) : message_(std::move(message)), errno_(err) {}

  const std::string& Message() const { return message_; }

  // The system error code behind this error, 0 when it did not come from one.
  // Kept through wrapping so callers can still tell "not found" from others.
  int Errno() const { return errno_; }

  // An error from a failed system call: "<op> <path>: <system text>".
  static Error FromErrno(std::string_view op, std::string_view path, int err);

 private:
  std::string message_;
  int errno_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or an error, for operations without a value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

// The system's text for an errno value ("No such file or directory").
std::string ErrnoText(int err);

}  // namespace vostrel::common
