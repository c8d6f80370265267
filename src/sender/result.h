// One value to deliver, and the interface of the senders that deliver it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel::sender {

struct Result {
  std::string Objcode;
  int64_t Parnum = 0;
  std::string Value;  // never empty, decimal point instead of comma
  std::string Parname;
  std::string Uom;
};

class Sender {
 public:
  virtual ~Sender() = default;
  // Releases what the sender holds; a later Send opens it again.
  virtual void Close() = 0;
  // "UDP", "HTTP-GET" or "HTTP-POST".
  virtual std::string_view Name() const = 0;
  // Delivers one result; false when it was not delivered. A sender writes
  // its own failures to the message log and never retries. Called by one
  // thread at a time; Close may overlap it.
  virtual bool Send(const Result& result) = 0;
};

}  // namespace vostrel::sender
